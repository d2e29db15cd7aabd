// A time-domain filter slot's reset.
#include "engine/echo/echo_canceller.h"

void FilterSlot::reset(int32_t start, int32_t length, bool strongEcho) {
  *this = FilterSlot{};
  iStart = start;
  iLength = length;
  if (strongEcho) iEchoGain = -1;
}
