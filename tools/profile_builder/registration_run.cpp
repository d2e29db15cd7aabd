/*
 * Builds the registration channel's record and runs one registration over a file's samples.
 * forEachFrame reads the samples into a buffer sized by frameBufferSamples, and each frame is
 * processed in place on channel 0. Once every frame has gone through, the registration is finished
 * and its profile is copied into a buffer the caller owns.
 */
#include "tools/profile_builder/registration_run.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "tools/profile_builder/wav_frames.h"

namespace {

// channelProcess may write this many output bytes into the buffer it processes in place.
constexpr uint32_t kEngineOutputBytes = 4096;

}  // namespace

uint32_t frameBufferSamples(uint32_t frameSamples) {
  const uint32_t frameBytes = frameSamples * 2;
  // The buffer takes whichever is larger, the frame or the engine's output. A 192-sample frame is
  // 384 bytes, which gives 4,096 / 2 = 2,048 samples; a 2,049-sample frame is 4,098 bytes and
  // keeps its own 2,049.
  return (frameBytes > kEngineOutputBytes ? frameBytes : kEngineOutputBytes) / 2;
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

// init runs first, so every field comes from the settings, and the bitsPerSample argument then
// replaces the 16 they set.
ChannelParams registrationChannelRecord(int32_t rate, int16_t bitsPerSample) {
  ChannelParams record{};
  initRegistrationChannelParams(record);
  record.iSampleRate = rate;
  record.sBitsPerSample = bitsPerSample;
  record.bRegistration = 1;
  record.pProfile = nullptr;
  record.bUseSharedProfile = 0;
  return record;
}

RegistrationRun runRegistration(std::FILE* file, long samplesOffset, uint32_t frameSamples,
                                uint8_t** profile, uint32_t* size) {
  const uint32_t frameBytes = frameSamples * 2;
  // nothrow turns a failed allocation into kNoMemory instead of an exception. The buffer is larger
  // than the frame because channelProcess writes its output into the same memory.
  std::unique_ptr<int16_t[]> frame(new (std::nothrow) int16_t[frameBufferSamples(frameSamples)]);
  if (!frame) return RegistrationRun::kNoMemory;

  bool processFailed = false;
  forEachFrame(file, samplesOffset, frame.get(), frameSamples, [&] {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(frame.get());
    uint32_t outBytes, speech, confident, dtmf, level, amplitude, gain;
    // A nonzero result from channelProcess counts as failure; the level, gain and other outputs
    // are read into locals and not used.
    processFailed = channelProcess(0, bytes, frameBytes, bytes, &outBytes, &speech, &confident,
                                   &dtmf, &level, &amplitude, &gain);
    // False makes forEachFrame stop reading at once, so no frame after a failed one reaches the
    // engine.
    return !processFailed;
  });
  if (processFailed) return RegistrationRun::kFrameFailed;

  uint32_t profileSize = 0;
  // The profile's size is only asked for after all frames have run; a failed finish returns before
  // any memory is allocated.
  if (registrationFinish(0, &profileSize) != ENGINE_OK) return RegistrationRun::kFinishFailed;
  // Zeroed: the copy leaves the profile's two reserved bytes as they are, and the stored profile
  // must not depend on what the allocator left there.
  auto* copy = static_cast<uint8_t*>(std::calloc(profileSize, 1));
  if (copy == nullptr) return RegistrationRun::kNoMemory;
  // A nonzero result is a failure: the buffer is freed and neither output is set.
  if (registrationCopyProfile(0, copy)) {
    std::free(copy);
    return RegistrationRun::kCopyFailed;
  }
  *profile = copy;
  *size = profileSize;
  return RegistrationRun::kBuilt;
}
