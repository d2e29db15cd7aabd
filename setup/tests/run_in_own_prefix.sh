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
cp -al "$template" "$work/prefix"
for file in system.reg user.reg userdef.reg; do
  cp --remove-destination "$template/$file" "$work/prefix/$file"
done
rm -rf "$work/prefix/drive_c/users" "$work/prefix/drive_c/ProgramData"
cp -a "$template/drive_c/users" "$template/drive_c/ProgramData" "$work/prefix/drive_c/"

export WINEPREFIX="$work/prefix"
wineserver -p
# A resident program first, so that Wine's service processes do not hold the test's output open.
(cd / && setsid "$WINELOADER" notepad.exe </dev/null >/dev/null 2>&1 &)
"$WINELOADER" "$test_exe" "$@"
status=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$work"
exit $status
