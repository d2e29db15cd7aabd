#include "segment_tracker.h"

#include <algorithm>

#include "channel_context.h"

int32_t SegmentTracker::getHoldLevel(int32_t now) const {
  const ChannelContext& c = *pContext;
  // A hold rate of 0 would divide by zero; it is read as one step a second.
  const int32_t step = 8000 / std::max<int32_t>(c.sHoldRate, 1);
  const int32_t k = (now - iLastGoodIndex) / step;
  if (k < 0) return c.sMinGain > 0 ? c.sMinGain : 0;
  // 64-bit: a long hold times a large decay would overflow 32 bits.
  const int64_t v = std::max<int64_t>(128 - int64_t{c.sHoldDecay} * k, 0);
  return static_cast<int32_t>(std::max<int64_t>(v, c.sMinGain));
}
