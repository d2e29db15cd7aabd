// A channel at 8 kHz (one rate slot, 64 bins) loaded with the small fixture profile, whose model
// the decision and gain-mask tests then rewrite: templates, one key chain, analysis entries.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/engine.h"
#include "engine/separation/source_separation.h"
#include "engine/separation/6_profile/speaker_profile_state.h"
#include "profile_fixture.h"
#include "testsupport/channel_settings.h"

class SeparationTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSlot = 1;  // rate slot at 8 kHz

  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
    profile_ = fixture::profile();
    ChannelParams p = settings::segmentation(8000);
    p.pProfile = reinterpret_cast<const SpeakerProfile*>(profile_.data());
    ASSERT_EQ(channelInit(0, &p), ENGINE_OK);
    s = mainChannels[0].pSourceSeparation;
    ASSERT_TRUE(s->isModelReady());
  }
  void TearDown() override { channelTerminate(0); }

  // Template i of the model with harmonics 1..amplitudes.size() (index 0 is the bin 0 term).
  void setTemplate(int32_t i, std::initializer_list<int16_t> amplitudes, int16_t second = 0) {
    CycleTemplate& t = s->pModel->pTemplates[i];
    t = CycleTemplate{};
    int32_t k = 1;
    for (int16_t a : amplitudes) t.amplitude[k++] = a;
    for (int16_t& n : t.harmonicCount) n = static_cast<int16_t>(amplitudes.size());
    t.secondHarmonic = second;
    t.usable = 1;
  }

  // Puts the templates, in this order, on the chain of key (the only key of the model).
  void chain(int32_t key, std::initializer_list<int32_t> members) {
    SeparationModel& m = *s->pModel;
    m.keyCount = 1;
    m.keyTable[0] = {static_cast<int32_t>(members.size()), key};
    for (uint16_t& v : m.keyLookup) v = kAbsentKey;
    if (key < kModelKeyValues) m.keyLookup[key] = 0;
    int32_t previous = -1;
    for (int32_t t : members) {
      if (previous < 0) {
        m.keyChains[0][kSlot].head = t;
      } else {
        m.pTemplates[previous].next[kSlot] = t;
      }
      previous = t;
    }
    m.pTemplates[previous].next[kSlot] = -1;
    m.keyChains[0][kSlot].tail = previous;
  }

  // Entry j analysed and looked up: harmonic k at bin 4k with the given amplitudes, the magnitude
  // of each harmonic's bin its amplitude / 1,024 and 0.05 elsewhere.
  AnalysisEntry& entry(int32_t j, std::initializer_list<int16_t> amplitudes) {
    AnalysisEntry& e = s->analysisRing[j];
    e.valid = 1;
    e.stageDone[0] = e.stageDone[1] = e.stageDone[2] = 1;
    CycleTemplate& t = e.cycleTemplate;
    t.built = t.usable = 1;
    e.secondaryTemplate.built = e.secondaryTemplate.usable = 0;
    for (float& m : e.spectrum.magnitude) m = 0.05f;
    for (int16_t& a : e.spectrum.binAmplitude) a = 0;
    for (int16_t& c : e.spectrum.mainPeaks.count) c = 0;
    int32_t k = 1;
    e.harmonicBin[0] = 0;
    t.amplitude[0] = 0;
    for (int16_t a : amplitudes) {
      t.amplitude[k] = a;
      e.harmonicBin[k] = static_cast<int16_t>(4 * k);
      e.spectrum.magnitude[4 * k] = static_cast<float>(a) / 1024.0f;
      e.spectrum.binAmplitude[4 * k] = a;
      if (a == 1024) e.spectrum.peakBin = static_cast<int16_t>(4 * k);
      ++k;
    }
    for (int16_t& n : t.harmonicCount) n = static_cast<int16_t>(amplitudes.size());
    int32_t key = -1;
    s->computeKeys(0, t, nullptr, 1, &key, false);
    t.key = key;
    return e;
  }

  int32_t keyOf(int32_t j) { return s->analysisRing[j].cycleTemplate.key; }

  std::vector<uint8_t> profile_;
  SourceSeparation* s = nullptr;
};
