// Fuzz target: a profile file of any bytes goes through the profile check and, when the check
// passes, through channelInit. Inputs are laid over a valid empty profile so that the fuzzer
// reaches past the fixed part.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    PackageParams package{5, nullptr};
    return packageInit(&package) == ENGINE_OK;
  }();
  if (!ready || size < 16) return 0;

  // Bytes 0..1 give the version, 4..15 the histogram, schema and template counts; the rest
  // follows the fixed part as the lists' contents.
  std::vector<uint8_t> profile = emptyProfile();
  std::memcpy(&profile[0], data, 2);
  profile[kHistogramListOffset] = 1;
  std::memcpy(&profile[kHistogramListOffset + 4], data + 4, 4);
  profile[kSchemaListOffset] = 1;
  std::memcpy(&profile[kSchemaListOffset + 4], data + 8, 4);
  std::memcpy(&profile[kModelOffset + 4], data + 12, 4);
  profile.insert(profile.end(), data + 16, data + size);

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
// Without libFuzzer: a bounded run over random inputs.
#include <random>
int main() {
  std::mt19937 random(12345);
  for (int run = 0; run < 2000; ++run) {
    std::vector<uint8_t> input(16 + random() % 4096);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    if (run % 2 == 0) {  // small counts, so that some inputs pass the check
      input[4] = static_cast<uint8_t>(random() % 4);
      input[5] = input[6] = input[7] = 0;
      input[8] = static_cast<uint8_t>(random() % 4);
      input[9] = input[10] = input[11] = 0;
      input[12] = input[13] = input[14] = input[15] = 0;
      input[0] = 5;
      input[1] = 0;
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
#endif
