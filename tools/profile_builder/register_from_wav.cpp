#include "register_from_wav.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "wav_frames.h"

namespace {

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
// The engine writes a whole output frame into the buffer it processes in place.
constexpr uint32_t kEngineOutputBytes = 4096;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int fail(const char* message) {
  std::fputs(message, stderr);
  return kFailed;
}

// Writes the size and the profile; on any failure the partial file is removed.
int writeRegistrationFile(const char* outputPath, const uint8_t* profile, uint32_t size) {
  std::FILE* out = std::fopen(outputPath, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "error in opening file %s\n", outputPath);
    return kFailed;
  }
  const unsigned char sizeBytes[4] = {static_cast<unsigned char>(size),
                                      static_cast<unsigned char>(size >> 8),
                                      static_cast<unsigned char>(size >> 16),
                                      static_cast<unsigned char>(size >> 24)};
  bool written = std::fwrite(sizeBytes, 1, sizeof sizeBytes, out) == sizeof sizeBytes &&
                 std::fwrite(profile, 1, size, out) == size;
  written = std::fclose(out) == 0 && written;
  if (!written) {
    std::remove(outputPath);
    std::fprintf(stderr, "error in writing file %s\n", outputPath);
    return kFailed;
  }
  return kSucceeded;
}

}  // namespace

int printUsage(char** argv) {
  const char* program = argv != nullptr && argv[0] != nullptr ? argv[0] : "Talvenor_Oru_RegisterFromWav";
  std::fprintf(stderr, "Usage: %s  <input-wav-file> <output-registration-file>\n", program);
  return kFailed;
}

void initRegistrationChannelParams(ChannelParams& p) {
  p.iSbtLevel = 1;
  p.sBitsPerSample = 16;
  p.sFrameCycles = 1;
  p.sLookAheadMs = 0;
  p.bDtmf = 0;
  p.bNoiseSuppression = 1;
  p.sSilenceStartPercent = 0;
  p.sSilenceStepPercent = 5;
  p.sSilenceFloorPercent = 100;
  p.sHoldDecayPercent = 40;
  p.sHoldRate = 1;
  p.sMinGainPercent = 100;
  p.sGainOffsetPercent = 0;
  p.sOutputDelay = 6;
  p.sAggressiveness = 2;
  p.sLevel = 10;
  p.bHoldCap = 0;
  p.bBypass = 0;
  p.bNoSegmentation = 0;
  p.bAgc = 0;
  p.iAgcTarget = 32000;
  p.iAgcMinPercent = 50;
  p.iAgcMaxPercent = 500;
}

int registerFromWavFile(const char* inputPath, const char* outputPath) {
  File in(std::fopen(inputPath, "rb"));
  if (!in) {
    std::fprintf(stderr, "error opening registration file %s\n", inputPath);
    return kFailed;
  }
  // A rate of 0 would give an empty frame and one above 64,000 Hz one the engine does not take.
  uint32_t rate = 0;
  if (!readWavRate(in.get(), rate) || !isEngineRate(rate)) {
    return fail("sample rate is not a division of 8000\n");
  }

  ChannelParams params{};
  params.iSampleRate = static_cast<int32_t>(rate);
  const uint32_t frameSamples = cycleSamples(rate);
  const uint32_t frameBytes = frameSamples * 2;
  const uint32_t bufferSamples =
      (frameBytes > kEngineOutputBytes ? frameBytes : kEngineOutputBytes) / 2;
  std::unique_ptr<int16_t[]> frame(new (std::nothrow) int16_t[bufferSamples]);
  if (!frame) return fail("error in allocation\n");

  initRegistrationChannelParams(params);
  params.bRegistration = 1;
  params.pProfile = nullptr;
  params.bUseSharedProfile = 0;
  if (channelInit(0, &params) != ENGINE_OK) return fail("error in channel init\n");

  bool processFailed = false;
  forEachFrame(in.get(), frame.get(), frameSamples, [&] {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(frame.get());
    uint32_t outBytes, speech, confident, dtmf, level, amplitude, gain;
    processFailed = channelProcess(0, bytes, frameBytes, bytes, &outBytes, &speech, &confident,
                                   &dtmf, &level, &amplitude, &gain);
    return !processFailed;
  });
  if (processFailed) return fail("error in processing a frame\n");
  in.reset();

  uint32_t size = 0;
  if (registrationFinish(0, &size) != ENGINE_OK) {
    return fail("error in registration (short voice sample ?)\n");
  }
  // Zeroed: the copy leaves the profile's two reserved bytes as they are, and the file must not
  // depend on what the allocator left there.
  std::unique_ptr<uint8_t[]> profile(new (std::nothrow) uint8_t[size]());
  if (!profile) return fail("error in allocation\n");
  if (registrationCopyProfile(0, profile.get())) return fail("failed to copy speaker information\n");
  if (channelTerminate(0) != ENGINE_OK) return fail("error in terminate\n");
  return writeRegistrationFile(outputPath, profile.get(), size);
}

int registerFromWavMain(int argc, char** argv) {
  if (argc != 3) return printUsage(argv);
  const char* inputPath = argv[1];
  const char* outputPath = argv[2];
  PackageParams package{5, nullptr};
  if (packageInit(&package) != ENGINE_OK) return fail("error in package init\n");
  return registerFromWavFile(inputPath, outputPath);
}
