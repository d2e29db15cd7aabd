#!/usr/bin/env bash
# The main job: installs what is missing, builds the 32-bit Windows programs and runs what exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh windows
echo "== programs built"
find build/windows -maxdepth 3 -name 'Talvenor_Oru*.exe' -printf '%p\n' | sort

# == the sample call: two synthetic speakers, the room, its noise and a few keys played through
# the audio side (the windows64 build under Wine); outputs and report in build/sample-call.
scripts/sample-call.sh
