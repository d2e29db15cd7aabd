#!/usr/bin/env bash
# Runs one libFuzzer target for a time: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
# TARGET is profile_check, channel_params or configuration_reader. Builds the `fuzz` preset
# (clang; see scripts/install-deps.sh --fuzz), starts from the target's seeds and keeps the
# corpus it grows in build/fuzz/corpus/TARGET; crashes are written to build/fuzz/crashes/.
# libFuzzer's -print_coverage=1 ends the run with the functions it reached.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-600}
shift $(( $# < 2 ? $# : 2 ))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${ORU_JOBS:-3}" --target "${target}_fuzz" "${target}_driver" >/dev/null
bin=$(find build/fuzz -type f -name "${target}_fuzz" | head -n1)
driver=$(find build/fuzz -type f -name "${target}_driver" | head -n1)
corpus=build/fuzz/corpus/$target
mkdir -p "$corpus" build/fuzz/crashes
"$driver" --write-seeds "$corpus"
exec "$bin" "$corpus" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
  -artifact_prefix=build/fuzz/crashes/"$target"- "$@"
