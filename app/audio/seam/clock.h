// Time as the audio side sees it: pauses, the millisecond tick count, the local wall clock and a
// monotonic clock.
// Tests bind it to a clock that can run faster than real time.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Clock {

void sleep(DWORD milliseconds);
// Waits for one object as WaitForSingleObject does; the time limit is in this clock's
// milliseconds (INFINITE waits without one).
DWORD wait(HANDLE object, DWORD milliseconds);
// Milliseconds since the system started, wrapping like the system's tick count.
DWORD tickCount();
// Local date and time as a file time (100 ns units since 1601) divided by 10,000.
uint64_t wallMilliseconds();
// Milliseconds on a clock that never goes back or wraps, for measuring elapsed time.
uint64_t monotonicMilliseconds();

}  // namespace Clock
