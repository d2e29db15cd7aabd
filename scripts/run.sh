#!/usr/bin/env bash
# The main job: installs what is missing, builds the 32-bit Windows programs and runs what exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh windows
echo "== programs built"
find build/windows -maxdepth 3 -name 'Talvenor_Oru*.exe' -printf '%p\n' | sort
