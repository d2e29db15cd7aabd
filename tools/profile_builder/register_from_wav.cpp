#include "register_from_wav.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/core/shared_file.h"
#include "tools/profile_builder/registration_run.h"
#include "tools/profile_builder/wav_frames.h"

namespace {

constexpr int kSucceeded = 0;
constexpr int kFailed = 1;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Freer {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

int fail(const char* message) {
  std::fputs(message, stderr);
  return kFailed;
}

// Writes the size and the profile into a new file; on any failure the partial file is removed.
int writeRegistrationFile(const char* outputPath, const uint8_t* profile, uint32_t size) {
  // The tray program has the profile written into the audio folder, where any user may leave a
  // link under its name or turn the folder into a link: the file is created afresh inside the
  // checked folder, not written through.
  std::FILE* out = createFreshFile(outputPath, "wb");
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
    removeSharedFile(outputPath);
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

int registerFromWavFile(const char* inputPath, const char* outputPath) {
  File in(openFileForReading(inputPath, "rb"));
  if (!in) {
    std::fprintf(stderr, "error opening registration file %s\n", inputPath);
    return kFailed;
  }
  // A rate of 0 would give an empty frame and one above 64,000 Hz one the engine does not take.
  uint32_t rate = 0;
  if (!readWavRate(in.get(), rate) || !isEngineRate(rate)) {
    return fail("sample rate is not a division of 8000\n");
  }
  // The samples are read as 16-bit mono: a stereo or 8-bit file would give the engine noise.
  if (!isMono16Bit(in.get())) return fail("sample format is not mono 16 bit\n");

  ChannelParams params = registrationChannelRecord(static_cast<int32_t>(rate), 16);
  if (channelInit(0, &params) != ENGINE_OK) return fail("error in channel init\n");

  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  switch (runRegistration(in.get(), kWavSamplesOffset, cycleSamples(rate), &bytes, &size)) {
    case RegistrationRun::kBuilt:
      break;
    case RegistrationRun::kNoMemory:
      return fail("error in allocation\n");
    case RegistrationRun::kFrameFailed:
      return fail("error in processing a frame\n");
    case RegistrationRun::kFinishFailed:
      return fail("error in registration (short voice sample ?)\n");
    case RegistrationRun::kCopyFailed:
      return fail("failed to copy speaker information\n");
  }
  in.reset();
  const std::unique_ptr<uint8_t, Freer> profile(bytes);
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
