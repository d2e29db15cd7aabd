#!/usr/bin/env bash
# Makes a synthetic speech recording as the tray program stores a speaker's WAV file: 48,000 Hz,
# mono, 16-bit, a 44-byte header. The same arguments give the same bytes on the same machine.
#
# Usage: make_sample_voice.sh VOICE OUTPUT.wav [SECONDS] [TEXT_FILE]
#   VOICE      a  - a low male voice (the sample speaker of the run command and the tests)
#              b  - a higher female voice, clearly different from a
#              or any espeak-ng voice name (default pitch)
#   SECONDS    length of the recording, default 180; the text is read again until it is reached
#   TEXT_FILE  what is read, default scripts/sample_voice/reading.txt
set -euo pipefail

voice="${1:?voice (a, b or an espeak-ng voice)}"
output="${2:?output WAV path}"
seconds="${3:-180}"
here="$(cd "$(dirname "$0")" && pwd)"
text="${4:-$here/sample_voice/reading.txt}"

case "$voice" in
  a) espeak_voice="en-us"; pitch=35; speed=150 ;;
  b) espeak_voice="en-gb+f3"; pitch=90; speed=165 ;;
  *) espeak_voice="$voice"; pitch=50; speed=160 ;;
esac

for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "make_sample_voice: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -r "$text" ] || { echo "make_sample_voice: cannot read $text" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One reading of the text; enough copies of it to fill the wanted length, then cut to it exactly.
espeak-ng -v "$espeak_voice" -p "$pitch" -s "$speed" -w "$work/once.wav" -f "$text"
once="$(soxi -D "$work/once.wav")"
copies="$(awk -v s="$seconds" -v o="$once" 'BEGIN { n = int(s / o) + 1; print n }')"
parts=()
for ((i = 0; i < copies; i++)); do parts+=("$work/once.wav"); done
mkdir -p "$(dirname "$output")"
# -6 dB before the rate change keeps the peaks from clipping; wavpcm keeps the header at 44 bytes.
sox --no-dither "${parts[@]}" -t wavpcm -r 48000 -c 1 -b 16 -e signed-integer "$output" \
  trim 0 "$seconds" gain -6 rate 48000
