#!/usr/bin/env bash
# The whole test run on a fresh machine: installs what is missing, builds the native, sanitizer,
# 32-bit Windows with tests (windows-tests: the programs as shipped and their tests), 64-bit
# Windows and clang fuzz presets (the last built, not run), runs the native tests, the sanitizer
# tests and the 64-bit Windows tests under Wine. Where this machine starts 32-bit programs (probed
# with a small program of the i686 build), it also runs the i686 tests under Wine's 32-bit loader;
# where it does not, it says so in one line and goes on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --fuzz
scripts/build.sh native native-sanitize windows-tests windows64

jobs=${ORU_JOBS:-$(nproc)}
status=0
echo "== test native"
ctest --preset native -j "$jobs" || status=1
echo "== test native-sanitize"
ctest --preset native-sanitize -j "$jobs" || status=1

# The fuzz preset is built, not run: clang warns where g++ does not (an unused constant is an
# error there), and scripts/fuzz.sh needs every target to build.
scripts/build.sh fuzz || status=1

source scripts/wine-env.sh
trap wine_down EXIT

echo "== test windows64 (Wine)"
wine_up "$root/build/windows64/wine"
wine_fixed_layout ctest --preset windows64 -j 4 || status=1
wine_down

# Leaves a win32 prefix up and succeeds when a 32-bit program of the i686 build starts under Wine
# within a time limit; otherwise fails with the reason in no_32bit. Cheap first: where the kernel
# cannot start 32-bit programs it refuses Wine's 32-bit loader at once ("Exec format error").
no_32bit=
start_32bit() {
  local loader=/usr/lib/wine/wine
  local refusal
  if [ ! -x "$loader" ]; then no_32bit="Wine's 32-bit loader is not installed"; return 1; fi
  # bash execs the loader itself: timeout's own exec would hand a refused binary to /bin/sh.
  if ! refusal=$(timeout 20 bash -c 'exec "$0" --version' "$loader" 2>&1 >/dev/null); then
    refusal=${refusal%%$'\n'*}
    no_32bit="the kernel does not start Wine's 32-bit loader (${refusal##*: })"
    return 1
  fi
  if ! wine_up "$root/build/windows-tests/wine" win32; then
    no_32bit="a 32-bit Wine prefix could not be set up"
    return 1
  fi
  # Output to a file, not a pipe: a Wine process left behind must not hold the script up.
  local probe output="$root/build/windows-tests/wine/probe-output"
  probe=$(find "$root/build/windows-tests" -name oru_start_probe.exe | head -n1)
  rm -f "$output"
  (cd / && timeout -k 5 60 "$WINELOADER" "$probe" </dev/null >"$output" 2>/dev/null) || true
  if [ "$(tr -d '\r' <"$output" 2>/dev/null)" != "32-bit program started" ]; then
    no_32bit="a 32-bit program of the i686 build did not start under Wine within 60 s"
    return 1
  fi
}

ran_32bit=0
if start_32bit; then
  echo "== test windows-tests (32-bit, Wine)"
  wine_fixed_layout ctest --preset windows-tests -j 4 || status=1
  ran_32bit=1
else
  echo "== 32-bit Windows tests not run: $no_32bit"
fi
wine_down

if [ $status -eq 0 ]; then
  if [ $ran_32bit -eq 1 ]; then echo "all test runs passed"
  else echo "all test runs passed (the 32-bit Windows tests were built but did not run on this machine)"; fi
else
  echo "some tests failed"
fi
exit $status
