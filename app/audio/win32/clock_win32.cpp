/*
 * Thin wrappers over the system's timing calls; wallMilliseconds reads local time, not UTC.
 */
#include "app/audio/seam/clock.h"

void Clock::sleep(DWORD milliseconds) { Sleep(milliseconds); }

DWORD Clock::wait(HANDLE object, DWORD milliseconds) {
  return WaitForSingleObject(object, milliseconds);
}

DWORD Clock::tickCount() { return GetTickCount(); }

uint64_t Clock::wallMilliseconds() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  FILETIME file;
  if (!SystemTimeToFileTime(&local, &file)) return 0;
  const uint64_t units = (static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  // FILETIME counts 100 ns units, so 10000 units make 1 ms; a failed conversion gives 0.
  return units / 10000;
}

uint64_t Clock::monotonicMilliseconds() { return GetTickCount64(); }
