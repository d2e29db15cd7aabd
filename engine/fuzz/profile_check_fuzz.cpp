// Fuzz target: a stored speaker profile of any bytes goes through the profile check and, when
// the check passes, through channelInit, a few frames of a voiced signal and the match quality,
// so that the profile's pitch range, lists and model are used as a call would use them.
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

// A profile as a registration stores it, one that passes the check and channelInit: pitch centre
// 47 and spread 6 ticks, nH histograms, nS schemas and nT templates. With templates the model is
// ready: its pitch range lies around 2.7 main bins (170 Hz, the seeds' voice), and every template
// has the key of harmonics falling as 1/k, in one chain per rate slot.
FuzzInput writtenProfile(int32_t nH, int32_t nS, int32_t nT) {
  constexpr int32_t kKey = 1 * 125 + 0 * 25 + 2 * 5 + 1;  // strongest 1; classes of 512 and 341
  constexpr int16_t kHarmonics = 20;
  FuzzInput p(static_cast<size_t>(speakerProfileBytes(nH, nS, nT)), 0);
  writeLe16(&p[0], 5);
  writeLe32(&p[4], 47);
  writeLe32(&p[8], 6);
  writeListHeader(&p[kHistogramListOffset], nH > 0, nH);
  writeListHeader(&p[kSchemaListOffset], nS > 0, nS);
  auto* model = new SeparationModel;
  clearSeparationModel(*model);
  for (uint16_t& k : model->keyLookup) k = kAbsentKey;
  if (nT > 0) {
    model->bReady = 1;
    model->pitchCeiling = 9;
    const float halfWidths[5] = {0.2f, 0.4f, 0.8f, 1.2f, 1.6f};  // sd 0.4: 1/2, 1, 2, 3, 4 sd
    for (int32_t pair = 0; pair < 5; ++pair) {
      model->pitchBounds[2 * pair] = 2.7f + halfWidths[pair];
      model->pitchBounds[2 * pair + 1] = 2.7f - halfWidths[pair];
    }
    model->pitchDeviation = 0.4f;
    model->pitchedShareHigh = model->pitchedShareLow = 0.8f;
    model->keyCount = 1;
    model->keyTable[0] = {nT, kKey};
    for (int32_t s = 1; s < kRateSlots; ++s) model->keyChains[0][s] = {0, nT - 1};
    model->keyLookup[kKey] = 0;
  }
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
    t.pitch = t.templatePitch = 2.5f + 0.125f * static_cast<float>(i);
    t.position = 1000 + 200 * i;
    t.built = t.usable = t.pitchFromSignal = 1;
    for (int32_t k = 1; k <= kHarmonics; ++k) t.amplitude[k] = static_cast<int16_t>(1024 / k);
    for (int32_t s = 1; s < kRateSlots; ++s) {
      t.harmonicCount[s] = kHarmonics;
      t.next[s] = i + 1 < nT ? i + 1 : -1;
    }
    t.key = kKey;
    t.strongestHarmonic = 1;
    t.secondHarmonic = 4;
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
  // A profile with nothing learnt, and one with entries and a ready model.
  return {writtenProfile(0, 0, 0), writtenProfile(2, 3, 4)};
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
    int32_t quality = 0;
    getMatchQuality(0, &quality);
  }
  channelTerminate(0);
  return 0;
}
