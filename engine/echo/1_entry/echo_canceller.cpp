// The canceller's questions from outside: is echo active, and the status record.
#include "engine/echo/echo_canceller.h"

#include "engine/core/1_entry/channel_context.h"

// Echo counts as active on any of four grounds: echo-only output, the echo flag with flag bit 0
// clear or echo state above 40, a path reset with echo state above -19, or a held near end during
// the spectral stage.
bool EchoCanceller::isEchoActive() const {
  if (bEchoOnly) return true;
  if (bEchoActive && ((iEchoFlags & 1) == 0 || iEchoState > 40)) return true;
  if (bEchoPathReset && iEchoState > -19) return true;
  return bSpectralStage && iSpectralState >= 1 && bNearEndHold;
}

void EchoCanceller::getStatus(EchoStatus* status) const {
  if (status == nullptr) return;
  const bool selected = iSelectedSlot != -1;
  const bool inRange = iSelectedSlot >= 0 && iSelectedSlot < echo::kSlots;
  // An out-of-range index, including -1, reads slot 0. bSlotSelected reports only whether the
  // index is -1.
  const FilterSlot& slot = aSlots[inRange ? iSelectedSlot : 0];
  status->bEchoPathReset = bEchoPathReset;
  status->bNearPeak = bNearPeak;
  status->bFarEchoFound = bFarEchoFound;
  status->bSlotSelected = selected ? 1 : 0;
  status->bConverged = bConverged;
  status->bDelayLocked = bDelayAgreed;
  status->iAdaptedCycles = slot.iAdaptedCycles;
  status->iPeak = slot.iPeak;
  status->iPeakPosition = slot.aiPeakPos[slot.iPeakIndex];
  status->iPeakJitter = slot.iPeakJitter;
  status->iCancellation = slot.iCancellation;
  status->iStart = slot.iStart;
  status->iLength = slot.iLength;
  status->iTapsAboveHalfPeak = slot.iTapsAboveHalfPeak;
}
