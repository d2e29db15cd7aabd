#!/usr/bin/env bash
# Runs one setup test program under Wine in a prefix of its own, cloned from the build's prefix
# (WINEPREFIX, set up by scripts/wine-env.sh): the setup programs write the machine environment,
# HKLM keys and shared folders, which no other test may see. Files are hard links to the
# template's, except the registry and the user folders, which are written and therefore copied.
set -u
test_exe=$1
shift
template=${WINEPREFIX:?run under scripts/wine-env.sh}
work="$(dirname "$test_exe")/prefixes/$(basename "$test_exe" .exe)"

rm -rf "$work"
mkdir -p "$work"
# The user folders are never linked, not even for a moment: other tests' files in the template's
# temp folder would gain a second name, and a shared-folder writer replaces such a file.
clone() {
  local from=$1 to=$2 entry
  mkdir -p "$to"
  for entry in "$from"/* "$from"/.[!.]*; do
    [ -e "$entry" ] || continue
    case ${entry#"$template"/} in
      drive_c) clone "$entry" "$to/drive_c" ;;
      drive_c/users | drive_c/ProgramData | system.reg | user.reg | userdef.reg) cp -a "$entry" "$to/" ;;
      *) cp -al "$entry" "$to/" ;;
    esac
  done
}
clone "$template" "$work/prefix"

# The maker's web server's stand-in, on a free loopback port; its log is read by the tests.
/usr/bin/python3 "$(dirname "$0")/web_server_standin.py" "$work/web-port" "$work/web.log" &
web_pid=$!
for _ in $(seq 100); do [ -s "$work/web-port" ] && break; sleep 0.05; done
touch "$work/web.log"
export ORU_TEST_WEB_PORT=$(cat "$work/web-port")
export ORU_TEST_WEB_LOG="Z:$(echo "$work/web.log" | tr / '\\')"

export WINEPREFIX="$work/prefix"
wineserver -p
# A resident program first, and the test only once that program has brought the prefix up (Wine's
# services, then the desktop): a Wine process inherits the output of the process that starts it,
# so a service started by the test program would hold the test's output open, and one still
# starting at the wineserver -k below outlives it and keeps ctest waiting for good.
(cd / && setsid "$WINELOADER" notepad.exe </dev/null >/dev/null 2>&1 &)
source "$(dirname "$0")/../../scripts/wine-env.sh"
for _ in $(seq 600); do wine_desktop_running && break; sleep 0.1; done
"$WINELOADER" "$test_exe" "$@"
status=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
kill "$web_pid" 2>/dev/null
wait "$web_pid" 2>/dev/null
rm -rf "$work"
exit $status
