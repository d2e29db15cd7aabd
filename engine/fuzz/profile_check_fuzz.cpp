// Fuzz target: a stored speaker profile of any bytes goes through the profile check and, when
// the check passes, through channelInit and a few frames of a voiced signal, so that the
// profile's pitch range and lists are used as a call would use them.
#include <cstring>

#include "engine/engine.h"
#include "engine/fuzz/fuzz_target.h"
#include "engine/separation/2_model/cycle_template.h"
#include "engine/separation/6_profile/schema.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "testsupport/channel_settings.h"
#include "testsupport/signals.h"

namespace {

constexpr int32_t kRate = 8000;
constexpr uint32_t kFrameBytes = 64;  // 4 ms of 16-bit samples at 8,000 Hz
constexpr int32_t kFrames = 40;

// A profile as the profile writer stores it: pitch centre and spread, nH histograms, nS schemas
// and nT templates, the model ready with one key chain over the templates.
FuzzInput writtenProfile(int32_t centre, int32_t spread, int32_t nH, int32_t nS, int32_t nT) {
  FuzzInput p(static_cast<size_t>(speakerProfileBytes(nH, nS, nT)), 0);
  writeLe16(&p[0], 5);
  writeLe32(&p[4], centre);
  writeLe32(&p[8], spread);
  writeListHeader(&p[kHistogramListOffset], nH > 0, nH);
  writeListHeader(&p[kSchemaListOffset], nS > 0, nS);
  auto* model = new SeparationModel;
  clearSeparationModel(*model);
  model->bReady = nT > 0;
  model->pitchCeiling = centre + spread;
  model->pitchDeviation = 0.5f;
  if (nT > 0) {
    model->keyCount = 1;
    model->keyTable[0] = {nT, 100};
    model->keyChains[0][0] = {0, nT - 1};
  }
  for (uint16_t& k : model->keyLookup) k = kAbsentKey;
  writeSeparationModel(&p[kModelOffset], *model, nT);
  delete model;
  for (int32_t i = 0; i < nH; ++i) {
    for (int32_t b = 0; b < 7; ++b) writeLe32(&p[kProfileFixedBytes + 28 * i + 4 * b], 10 * i + b);
  }
  for (int32_t i = 0; i < nS; ++i) {
    Schema s;
    s.count = 32;
    for (int32_t k = 5; k < 32; ++k) s.mags[k] = static_cast<int16_t>((7 * i + k) % 100);
    s.normaliser = 500 + i;
    writeSchema(&p[schemaArrayOffset(nH) + kSchemaBytes * i], s);
  }
  for (int32_t i = 0; i < nT; ++i) {
    CycleTemplate t;
    t.pitch = 2.0f + 0.125f * static_cast<float>(i);
    t.position = 1000 + i;
    t.harmonicCount[1] = static_cast<int16_t>(20 + i);
    for (int32_t s = 1; s < kRateSlots; ++s) t.next[s] = i + 1 < nT ? i + 1 : -1;
    t.key = 100;
    writeCycleTemplate(&p[templateArrayOffset(nH, nS) + kCycleTemplateBytes * i], t);
  }
  return p;
}

const FuzzInput& voicedFrames() {
  static const FuzzInput bytes = [] {
    signals::Samples s = signals::voiced(60, 9000, kFrames * kFrameBytes / 2);
    return signals::toDeviceBytes(s, true);
  }();
  return bytes;
}

}  // namespace

std::vector<FuzzInput> fuzzSeeds() {
  // What a channel without a profile uses (53, 53, nothing learnt), and one with entries.
  return {writtenProfile(53, 53, 0, 0, 0), writtenProfile(47, 6, 2, 3, 2)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    PackageParams package{5, nullptr};
    return packageInit(&package) == ENGINE_OK;
  }();
  if (!ready) return 0;

  // A copy, so that the profile's records are aligned as a loaded file's are.
  FuzzInput profile(data, data + size);
  const auto* stored = reinterpret_cast<const SpeakerProfile*>(profile.data());
  if (profile.empty() || checkProfile(stored, profile.size())) return 0;
  ChannelParams p = settings::trayMicrophone(kRate, 2);
  p.pProfile = stored;
  if (channelInit(0, &p) == ENGINE_OK) {
    uint8_t out[4096];
    uint32_t outBytes, speech, high, dtmf, noise, amplitude, gain;
    for (int32_t f = 0; f < kFrames; ++f) {
      channelProcess(0, &voicedFrames()[f * kFrameBytes], kFrameBytes, out, &outBytes, &speech, &high,
                     &dtmf, &noise, &amplitude, &gain);
    }
  }
  channelTerminate(0);
  return 0;
}
