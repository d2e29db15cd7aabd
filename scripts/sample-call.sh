#!/usr/bin/env bash
# Plays a sample call through the audio side and writes what came out with a short report.
# Two synthetic speakers (scripts/make_sample_voice.sh) become the near and the far end; scripts/make-sample-call.py
# adds the room, its noise and a few keys; the call player (windows64 build, under Wine) runs the
# tray program's audio side with the simulated driver and devices; scripts/call-report.py
# measures the result and draws the spectrograms. Everything goes to build/sample-call.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/sample-call
voices=$out/voices
mkdir -p "$voices"

echo "== building the call player (windows64)"
cmake --preset windows64 >/dev/null
cmake --build --preset windows64 -j "${ORU_JOBS:-2}" --target sample_call_player >/dev/null

echo "== making the two voices"
echo "Hello, this is the near end speaking. I am calling about the meeting on Thursday. Could we move it to the afternoon, please?" >"$voices/near.txt"
echo "Good morning. Yes, the afternoon works for me. Shall we say three o'clock in the small room upstairs?" >"$voices/far.txt"
scripts/make_sample_voice.sh a "$voices/near-48k.wav" 12 "$voices/near.txt"
scripts/make_sample_voice.sh b "$voices/far-48k.wav" 12 "$voices/far.txt"
sox "$voices/near-48k.wav" -r 16000 "$voices/near.wav"
sox "$voices/far-48k.wav" -r 16000 "$voices/far.wav"

echo "== mixing the room, its noise and the keys"
python3 scripts/make-sample-call.py "$voices/near.wav" "$voices/far.wav" "$out"

echo "== playing the call through the audio side"
source scripts/wine-env.sh
trap wine_down EXIT
wine_up "$root/build/windows64/wine"
player=$(find "$root/build/windows64" -name sample_call_player.exe | head -n1)
(cd "$out" && "$WINELOADER" "$player")
wine_down
trap - EXIT

echo "== report"
python3 scripts/call-report.py "$out"
echo "Outputs in $out (report.txt, call.png, *.wav)"
