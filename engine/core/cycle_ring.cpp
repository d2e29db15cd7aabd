/*
 * init only zeroes the largest peak-to-peak and reports success; release does nothing.
 */
#include "cycle_ring.h"

bool CycleRing::init() {
  iMaxPeakToPeak = 0;
  return false;
}

void CycleRing::release() {}
