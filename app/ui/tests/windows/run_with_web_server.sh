#!/usr/bin/env bash
# Runs a test program (the command given) with the web server's stand-in on the loopback
# address's web port 80, the port the error report uses; the test reads the request log named by
# ORU_TEST_WEB_LOG. Fails when the port cannot be bound.
set -u
work=$(mktemp -d)
/usr/bin/python3 "$(dirname "$0")/../../../../setup/tests/web_server_standin.py" \
  "$work/web-port" "$work/web.log" 80 &
web_pid=$!
for _ in $(seq 100); do [ -s "$work/web-port" ] && break; sleep 0.05; done
if [ ! -s "$work/web-port" ]; then
  echo "the web server's stand-in could not listen on 127.0.0.1:80" >&2
  kill "$web_pid" 2>/dev/null
  rm -rf "$work"
  exit 1
fi
touch "$work/web.log"
export ORU_TEST_WEB_LOG="Z:$(echo "$work/web.log" | tr / '\\')"
export no_proxy=127.0.0.1,localhost
"$@"
status=$?
kill "$web_pid" 2>/dev/null
wait "$web_pid" 2>/dev/null
rm -rf "$work"
exit $status
