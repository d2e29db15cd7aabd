#!/usr/bin/env bash
# Runs a test program (the command given) with the web server's stand-in on a free loopback
# port. The test points the tray program at it through ORU_TEST_WEB_PORT, reads the request log
# named by ORU_TEST_WEB_LOG and scripts the answer body in the file named by ORU_TEST_WEB_ANSWER.
set -u
work=$(mktemp -d)
/usr/bin/python3 "$(dirname "$0")/../../../../setup/tests/web_server_standin.py" \
  "$work/web-port" "$work/web.log" 0 "$work/answer" &
web_pid=$!
for _ in $(seq 100); do [ -s "$work/web-port" ] && break; sleep 0.05; done
if [ ! -s "$work/web-port" ]; then
  echo "the web server's stand-in did not start" >&2
  kill "$web_pid" 2>/dev/null
  rm -rf "$work"
  exit 1
fi
touch "$work/web.log"
windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
export ORU_TEST_WEB_PORT=$(cat "$work/web-port")
export ORU_TEST_WEB_LOG=$(windows_path "$work/web.log")
export ORU_TEST_WEB_ANSWER=$(windows_path "$work/answer")
export no_proxy=127.0.0.1,localhost
"$@"
status=$?
kill "$web_pid" 2>/dev/null
wait "$web_pid" 2>/dev/null
rm -rf "$work"
exit $status
