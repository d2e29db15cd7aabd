// Per cycle, the reference measured against the near end: the echo floor, the window extension
// for echo tails, the reference levels at the search range and at slot 0's window, and the
// near-to-reference ratios the echo state is decided on.
#include <algorithm>

#include "engine/echo/echo_canceller.h"
#include "engine/core/1_entry/channel_context.h"
#include "engine/core/6_output/output_stage.h"

using namespace echo;

namespace {

// Very loud references are counted a little higher.
int64_t scaledReference(int64_t level) { return std::max<int64_t>(1, level > 65000 ? level * 9 / 8 : level); }

// Two windows match when they overlap by at least half the shorter one.
bool windowsMatch(const FilterSlot& a, const FilterSlot& b) {
  const int64_t overlap = std::min<int64_t>(int64_t{a.iStart} + a.iLength, int64_t{b.iStart} + b.iLength) -
                          std::max(a.iStart, b.iStart);
  return overlap > 0 && 2 * overlap >= std::min(a.iLength, b.iLength);
}

}  // namespace

void EchoCanceller::updateReferenceLevels() {
  const ChannelContext& c = *pContext;
  const FilterSlot& main = aSlots[0];
  const FilterSlot& best = aSlots[1];
  iEchoFloor = std::min<int32_t>((c.pOutputStage->iNearEndRatio * (bEchoActive ? 140 : 160)) >> 7,
                                 c.sAecRatioHigh);
  const int64_t sinceOverload = ticksSince(iCycleStart, iLastOverloadTime);

  // Window extension for echo tails while the near level falls.
  int32_t extension = 0;
  if (int64_t{iNearLevel} * 3 < int64_t{iNearLevel10} * 2 && !bNearSilent) {
    extension = 128;
  } else if (sinceOverload < 8000 && int64_t{iNearLevel2} * 3 < int64_t{iNearLevel10} * 2 && !bNearSilent) {
    extension = 128;
  } else if (bTalkEndPending &&
             (int64_t{iTalkEndLevel} - iNearLevel) * 8 >
                 (ticksSince(iCycleStart, iTalkEndTime) / 32) * iNearLevel) {
    extension = 128;
  } else if (iWindowExtension > 0 && int64_t{iNearLevel} * 19 < int64_t{iNearLevel10} * 16) {
    extension = 64;
  }
  iWindowExtension = extension;

  // The range measured: the search window, widened around slot 1's peak after near-end talk.
  int64_t lo = iSearchStart;
  int64_t hi = iSearchEnd;
  bool grown = false;
  const int64_t p1 = best.newestPeak();
  if (!bNearQuiet && tickDistance(main.newestPeak(), best.newestPeak()) < 32 && hi - lo < 300) {
    const auto widen = [&] {
      lo = std::min(lo, p1 - 64);
      hi = hi - lo >= 129 ? std::max(hi, p1 + 128) : hi + 128;
    };
    if (3 * int64_t{std::min(iNearLevelPrev, iNearLevelSmooth)} >= 2 * int64_t{iNearLevel}) {
      if (int64_t{iNearLevelPrev} * 2 > int64_t{iNearSpan1} * 3 || bTalkEndPending) {
        widen();
        iWindowGrow = std::min(iWindowGrow + 1, 5);
        grown = true;
      } else {
        iWindowGrow = std::max(iWindowGrow - 1, 0);
        if (iWindowGrow >= 1 || bTalkEndPending) widen();
      }
    } else {
      lo = hi - lo >= 129 ? std::min(lo, p1 - 128) : lo - 128;
      iWindowGrow = std::max(iWindowGrow - 2, 0);
    }
  } else if (!bFarEchoFound && (iEchoFlags & 2) == 0 &&
             std::max<int64_t>(8 * int64_t{iGainHistoryMin}, 5000) > iGainHistoryMax) {
    if (!(sinceOverload < 16001 && best.iCancellation < 51 && aSlots[2].iCancellation < 51)) {
      iWindowGrow = 0;
      if (bDelayAgreed && sinceOverload > 8000 && !bNearSilent && hi - lo >= 300) {
        lo = std::max<int64_t>(lo, int64_t{iLockedDelay} - 128);
        hi = std::min<int64_t>(hi, int64_t{iLockedDelay} + 128);
      }
    }
  }
  if (bDelayAgreed && int64_t{iSearchEnd} - iSearchStart < 128 && iNearSpeechPowerAvg / 4 > iEchoPowerAvg) {
    lo -= 128;
    hi += 128;
  }
  iSearchRefLevel = referenceLevel(static_cast<int32_t>(lo), static_cast<int32_t>(hi - lo + extension));
  iSlot0RefLevel = referenceLevel(main.iStart, main.iLength + extension);

  // Averages follow at once, except for a falling reference shortly after an overload.
  if (bNearSilent || sinceOverload >= 4000 || iSearchRefLevelAvg <= iSearchRefLevel ||
      int64_t{iNearLevel10} - iNearLevel <= iNearLevel / 2) {
    iSearchRefLevelAvg = iSearchRefLevel;
    iSlot0RefLevelAvg = iSlot0RefLevel;
  } else {
    iSearchRefLevelAvg = static_cast<int32_t>((int64_t{iSearchRefLevelAvg} + 3 * int64_t{iSearchRefLevel}) >> 2);
    iSlot0RefLevelAvg = static_cast<int32_t>((int64_t{iSlot0RefLevelAvg} + 3 * int64_t{iSlot0RefLevel}) >> 2);
  }

  // Near-to-reference ratios, Q10.
  const int64_t n = int64_t{iNearLevel} * kQ10One;
  int64_t m = std::max<int64_t>(std::min<int64_t>(2 * int64_t{iNearLevel}, iNearSpanA), iNearLevel) * kQ10One;
  if (grown && int64_t{iNearSpanA} > 2 * int64_t{iNearLevel}) m /= 2;
  const FilterSlot& previous = aSlots[2];
  const FilterSlot& adapting = aSlots[6];
  const bool mainIsBest = main.iStart == best.iStart && main.iLength == best.iLength &&
                          adapting.iPeakJitter == 0 && previous.iStart == main.iStart &&
                          previous.iLength == best.iLength && best.iCancellation >= 201 &&
                          ticksSince(main.iLastTick, best.iLastTick) < 4000;
  const int64_t ratio = n / scaledReference(mainIsBest ? iSlot0RefLevelAvg : iSearchRefLevelAvg);
  iRatioQ10 = saturatingAdd(0, ratio);
  iRatioPerRef = saturatingAdd(0, ratio / scaledReference(iSearchRefLevelAvg));
  const bool shortMain = main.iLength < 416 && main.iCancellation >= -99 && main.iAdaptedCycles >= 101 &&
                         (windowsMatch(main, best) || windowsMatch(main, aSlots[5]));
  iRatioBounded = saturatingAdd(
      0, std::max(n, m) / scaledReference(shortMain ? iSlot0RefLevelAvg : iSearchRefLevelAvg));
}
