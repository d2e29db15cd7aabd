// A small echo harness: a white-noise far end and a microphone that hears it as an echo (a
// gain and a delay in ticks), fed frame by frame through channel 0's echo-canceller pair at
// 8,000 Hz, one cycle a frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/1_entry/channel_context.h"
#include "engine/core/2_rings/cycle_ring.h"
#include "engine/core/2_rings/sample_ring.h"
#include "engine/echo/echo_canceller.h"
#include "engine/engine.h"
#include "testsupport/signals.h"

namespace echo_test {

class EchoHarness {
 public:
  // far: the far end's samples; the microphone hears echoGain × far delayed by delayTicks. With
  // byHand, the channel no longer drives that canceller: the test runs its steps itself.
  EchoHarness(const signals::Samples& far, double echoGain, int32_t delayTicks,
              EchoCanceller* byHand = nullptr)
      : far_(far) {
    if (byHand != nullptr) byHand->pContext->sAecMode = 0;
    near_.assign(far.size(), 0);
    for (size_t t = static_cast<size_t>(delayTicks); t < far.size(); ++t) {
      near_[t] = static_cast<int16_t>(echoGain * far[t - static_cast<size_t>(delayTicks)]);
    }
  }

  // far and a microphone signal of the same length, built by the test.
  EchoHarness(const signals::Samples& far, const signals::Samples& near) : far_(far), near_(near) {}

  // Feeds the next frame to the reference side, then to the microphone side. False at the end.
  bool feedFrame() {
    const size_t from = static_cast<size_t>(frame_) * 32;
    if (from + 32 > far_.size()) return false;
    const signals::Samples farFrame(far_.begin() + from, far_.begin() + from + 32);
    const signals::Samples nearFrame(near_.begin() + from, near_.begin() + from + 32);
    const std::vector<uint8_t> farBytes = signals::toDeviceBytes(farFrame, true);
    const std::vector<uint8_t> nearBytes = signals::toDeviceBytes(nearFrame, true);
    std::vector<uint8_t> out(4096);
    uint32_t outBytes = 0;
    uint32_t level = 0;
    EXPECT_FALSE(spkAecProcess(0, farBytes.data(), 64));
    EXPECT_FALSE(micAecProcess(0, nearBytes.data(), 64, out.data(), &outBytes, &level));
    for (uint32_t i = 0; i + 1 < outBytes; i += 2) {
      out_.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
    }
    ++frame_;
    return true;
  }

  // The time-domain slot work of the frame's cycle, as the canceller's per-cycle step sets it
  // up: the cycle's ticks and near levels, the reference window and energy ring, then slot 6
  // adapting, slot 0 filtering, and the choice between them.
  // With trackDelay, the delay tracking runs before the slots.
  void stepSlots(EchoCanceller& c, bool trackDelay = false) {
    const int32_t cycle = frame_ - 1;
    c.iSelectedSlot = -1;
    c.iCurrentCycle = previousCycle(c.pContext->pCycleRing->iHead);
    c.iCycleStart = cycle * 32;
    c.iCycleEnd = c.iCycleStart + 31;
    c.iNearLevelPrev = c.iNearLevel;
    c.iNearLevel = nearSpan(cycle, 4);
    c.iNearLevel2 = nearSpan(cycle, 2);
    c.iRefEnergyIndex = (c.iRefEnergyIndex + 1) % echo::kDelayCycles;
    c.aiRefEnergyRing[c.iRefEnergyIndex] = -1;
    if (c.iFirstActiveTime < 0 && c.iNearLevel >= 11) c.iFirstActiveTime = c.iCycleStart;
    c.updateReferenceWindow();
    c.loadNearCycle();
    if (trackDelay) c.trackDelay();
    c.iSlot0RefLevel = c.referenceLevel(c.aSlots[0].iStart, c.aSlots[0].iLength);
    c.iMinErrorSpan = echo::kUnsetMinimum;
    c.updateSlot(6, true);
    c.updateSlot(0, false);
    c.selectSlot();
  }

  int32_t frame() const { return frame_; }
  const signals::Samples& near() const { return near_; }
  // The pair's output so far; sample i belongs to microphone sample i (the output delay is
  // filled first).
  const signals::Samples& out() const { return out_; }

 private:
  // Peak-to-peak of the microphone over the `cycles` cycles ending at `cycle`.
  int32_t nearSpan(int32_t cycle, int32_t cycles) const {
    const int32_t first = std::max(0, (cycle - cycles + 1) * 32);
    const auto [low, high] =
        std::minmax_element(near_.begin() + first, near_.begin() + (cycle + 1) * 32);
    return *high - *low;
  }

  signals::Samples far_;
  signals::Samples near_;
  signals::Samples out_;
  int32_t frame_ = 0;
};

}  // namespace echo_test
