#!/usr/bin/env bash
# The whole test run on a fresh machine: installs what is missing, builds the three presets,
# runs the native tests, the sanitizer tests and the Windows tests under Wine. The 32-bit
# programs are built in full; see docs/architecture.md for why their tests run from the 64-bit build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
scripts/build.sh native native-sanitize windows windows64

jobs=${ORU_JOBS:-$(nproc)}
status=0
echo "== test native"
ctest --preset native -j "$jobs" || status=1
echo "== test native-sanitize"
ctest --preset native-sanitize -j "$jobs" || status=1

echo "== test windows64 (Wine)"
source scripts/wine-env.sh
trap wine_down EXIT
wine_up "$root/build/windows64/wine"
ctest --preset windows64 -j 4 || status=1
wine_down

if [ $status -eq 0 ]; then echo "all test runs passed"; else echo "some tests failed"; fi
exit $status
