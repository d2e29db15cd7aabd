// Fuzz target: a profile file of any bytes goes through the profile check and, when the check
// passes, through channelInit. Inputs are laid over a valid empty profile so that the fuzzer
// reaches past the fixed part.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/separation/speaker_profile.h"

namespace {

std::vector<uint8_t> emptyProfile() {
  std::vector<uint8_t> p(kProfileFixedBytes, 0);
  writeLe16(&p[0], 5);
  writeLe32(&p[kModelOffset + 12], static_cast<int32_t>(kProfileFormatWord));
  return p;
}

// Regions of the separation model that the fuzzer's bytes replace, in this order.
struct ModelPatch {
  uint32_t offset;
  size_t length;
};
constexpr ModelPatch kModelPatches[] = {{0, 1}, {60, 56}, {172, 40}, {80176, 112}, {640176, 64}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    PackageParams package{5, nullptr};
    return packageInit(&package) == ENGINE_OK;
  }();
  if (!ready || size < 16) return 0;

  // Bytes 0..1 give the version, 4..15 the histogram, schema and template counts; the next
  // bytes are laid over the separation model's fields (ready flag, pitch fields, key count and
  // first keys, first chains, first lookups); the rest follows the fixed part as the lists'
  // contents.
  std::vector<uint8_t> profile = emptyProfile();
  std::memcpy(&profile[0], data, 2);
  profile[kHistogramListOffset] = 1;
  std::memcpy(&profile[kHistogramListOffset + 4], data + 4, 4);
  profile[kSchemaListOffset] = 1;
  std::memcpy(&profile[kSchemaListOffset + 4], data + 8, 4);
  std::memcpy(&profile[kModelOffset + 4], data + 12, 4);
  size_t used = 16;
  for (const ModelPatch& patch : kModelPatches) {
    const size_t n = std::min(patch.length, size - used);
    std::memcpy(&profile[kModelOffset + patch.offset], data + used, n);
    used += n;
  }
  writeLe32(&profile[kModelOffset + 12], static_cast<int32_t>(kProfileFormatWord));
  profile.insert(profile.end(), data + used, data + size);

  const auto* stored = reinterpret_cast<const SpeakerProfile*>(profile.data());
  if (checkProfile(stored, profile.size())) return 0;
  ChannelParams p{};
  p.sBitsPerSample = 16;
  p.iSampleRate = 8000;
  p.sFrameCycles = 1;
  p.sOutputDelay = 6;
  p.sLevel = 10;
  p.pProfile = stored;
  channelInit(0, &p);
  channelTerminate(0);
  return 0;
}

#ifdef ORU_FUZZ_DRIVER
// Without libFuzzer: a bounded run over random inputs (each channel start builds the speaker
// model's ring of analysed windows, so the run is kept short for the sanitizer build).
#include <random>
int main() {
  std::mt19937 random(12345);
  for (int run = 0; run < 500; ++run) {
    std::vector<uint8_t> input(16 + random() % 4096);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    if (run % 2 == 0) {  // small counts, so that some inputs pass the check
      input[4] = static_cast<uint8_t>(random() % 4);
      input[5] = input[6] = input[7] = 0;
      input[8] = static_cast<uint8_t>(random() % 4);
      input[9] = input[10] = input[11] = 0;
      input[12] = static_cast<uint8_t>(random() % 4);
      input[13] = input[14] = input[15] = 0;
      input[0] = 5;
      input[1] = 0;
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
#endif
