#!/usr/bin/env bash
# The main job: installs what is missing, builds the 32-bit Windows programs and the registration
# ding into the installer's payload folder, then builds a speaker profile from a synthetic sample
# recording with the profile builder and plays a sample call through the audio side.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh windows
echo "== programs built, in the installer's payload folder"
find build/windows/payload -type f -printf '%p\n' | sort

# The profile builder is portable C++: not every machine starts the 32-bit program, so the job
# runs the native build of the same program.
echo "== speaker profile from the sample recording"
cmake --preset native >/dev/null
cmake --build --preset native -j "${ORU_JOBS:-$(nproc)}" --target Talvenor_Oru_RegisterFromWav >/dev/null
mkdir -p build/run
scripts/make_sample_voice.sh a build/run/sample_speaker.wav
build/native/tools/profile_builder/Talvenor_Oru_RegisterFromWav \
  build/run/sample_speaker.wav build/run/sample_speaker.profile
python3 - build/run/sample_speaker.wav build/run/sample_speaker.profile <<'PY'
import struct, sys
wav, profile = sys.argv[1], sys.argv[2]
with open(wav, "rb") as f:
    head = f.read(44)
    f.seek(0, 2)
    seconds = (f.tell() - 44) / 2 / struct.unpack_from("<I", head, 24)[0]
with open(profile, "rb") as f:
    data = f.read()
size = struct.unpack_from("<I", data, 0)[0]
p = data[4:]
centre, spread = struct.unpack_from("<ii", p, 4)
histograms = struct.unpack_from("<i", p, 12 + 4)[0]
schemas = struct.unpack_from("<i", p, 28 + 4)[0]
templates = struct.unpack_from("<i", p, 44 + 4)[0]
print(f"recording: {wav}, {seconds:.1f} s at {struct.unpack_from('<I', head, 24)[0]} Hz")
print(f"profile:   {profile}, {len(data)} bytes (size field {size})")
print(f"  pitch centre {centre} ticks ({8000 / centre:.0f} Hz), spread {spread} ticks")
print(f"  {histograms} spectral histograms, {schemas} schemas, {templates} cycle templates")
PY

# == the sample call: two synthetic speakers, the room, its noise and a few keys played through
# the audio side (the windows64 build under Wine); outputs and report in build/sample-call.
scripts/sample-call.sh
