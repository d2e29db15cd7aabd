/*
 * Sets a channel's rate and sample width: both channel entry points go through setChannelFormat,
 * which clamps the rate and then recomputes the rate-derived sizes.
 */
#include "cli.h"

#include <algorithm>

#include "channel_context.h"

char audioDirectory[256] = "..\\audio\\";
Cli cli;

void Cli::setChannelFormat(ChannelContext* context, int32_t rate, bool sixteenBit) {
  // 96,000 becomes 64,000 and 4,000 becomes 8,000.
  context->iFrequency = std::clamp<int32_t>(rate, 8000, 64000);
  context->bSixteenBit = sixteenBit ? 1 : 0;
  context->setRate();
}

void Cli::setMainChannelFormat(int32_t rate, bool sixteenBit) {
  setChannelFormat(&mainChannels[0], rate, sixteenBit);
}

void Cli::setFarChannelFormat(int32_t rate, bool sixteenBit) {
  setChannelFormat(&mainChannels[1], rate, sixteenBit);
}
