/*
 * The constructor sizes one frame as rate / 8000 × 32 samples of two bytes, so 64 bytes at 8000 Hz
 * and 384 at 48000. processNext sends that frame through channel 0 and wraps to the start when the
 * next frame would run past the end, dropping any shorter tail.
 */
#include "frame_feed.h"

#include <utility>

#include "engine/engine.h"

FrameFeed::FrameFeed(std::vector<uint8_t> input, int32_t rate)
    : in_(std::move(input)), out_(4096), frameBytes_(static_cast<size_t>(rate / 8000) * 32 * 2) {}

void FrameFeed::processNext() {
  uint32_t outBytes = 0, speech = 0, high = 0, dtmf = 0, noise = 0, amplitude = 0, gain = 0;
  channelProcess(0, in_.data() + at_, static_cast<uint32_t>(frameBytes_), out_.data(), &outBytes,
                 &speech, &high, &dtmf, &noise, &amplitude, &gain);
  at_ += frameBytes_;
  if (at_ + frameBytes_ > in_.size()) at_ = 0;
}
