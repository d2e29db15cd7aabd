/*
 * Implements the Clock seam on one process-wide ScaledClock. Test time is real performance-counter
 * time since reset multiplied by the scale, or, once held, a stored value moved only by advance,
 * by sleeps and by waits that time out. Pauses are divided by the scale before the real Sleep or
 * wait, so at scale 10 a 500 ms sleep takes 50 ms. Tick count, wall clock and monotonic time all
 * derive from the same elapsed value, offset by what reset captured and by shiftWallClock or
 * setTickCount. One SRW lock guards the state, and it is released before any blocking call.
 */
#include "testsupport/audio/scaled_clock.h"

#include <algorithm>

#include "app/audio/seam/clock.h"

namespace sim {

namespace {

uint64_t realWallMilliseconds() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  FILETIME file;
  SystemTimeToFileTime(&local, &file);
  // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds; it is built from local
  // time, not UTC.
  return ((static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime) / 10000;
}

}  // namespace

void ScaledClock::reset(double scale) {
  AcquireSRWLockExclusive(&lock_);
  // A zero or negative scale falls back to 1, which keeps the divisions in sleep and wait finite.
  scale_ = scale > 0 ? scale : 1.0;
  QueryPerformanceFrequency(&frequency_);
  QueryPerformanceCounter(&start_);
  startTick_ = GetTickCount();
  startWall_ = realWallMilliseconds();
  wallShift_ = 0;
  held_ = false;
  heldAt_ = 0;
  sleeps_.clear();
  waits_.clear();
  ReleaseSRWLockExclusive(&lock_);
}

std::vector<DWORD> ScaledClock::sleeps() const {
  AcquireSRWLockShared(&lock_);
  std::vector<DWORD> copy = sleeps_;
  ReleaseSRWLockShared(&lock_);
  return copy;
}

int ScaledClock::waitsOn(HANDLE object) const {
  AcquireSRWLockShared(&lock_);
  const auto counted = std::find_if(waits_.begin(), waits_.end(), [&](const auto& w) { return w.first == object; });
  const int count = counted == waits_.end() ? 0 : counted->second;
  ReleaseSRWLockShared(&lock_);
  return count;
}

void ScaledClock::sleep(DWORD milliseconds) {
  AcquireSRWLockExclusive(&lock_);
  sleeps_.push_back(milliseconds);
  // Copied under the lock so that the real Sleep below runs without the lock, and other threads
  // can read the clock meanwhile.
  const double scale = scale_;
  if (held_) {
    heldAt_ += milliseconds;
    ReleaseSRWLockExclusive(&lock_);
    return;
  }
  ReleaseSRWLockExclusive(&lock_);
  // Rounded to the nearest millisecond: at scale 4 a 10 ms pause sleeps 3 ms (2.5 + 0.5), while a
  // 1 ms pause sleeps 0 ms (0.25 + 0.5).
  Sleep(static_cast<DWORD>(milliseconds / scale + 0.5));
}

DWORD ScaledClock::wait(HANDLE object, DWORD milliseconds) {
  AcquireSRWLockExclusive(&lock_);
  const double scale = scale_;
  const bool held = held_;
  auto counted = std::find_if(waits_.begin(), waits_.end(), [&](const auto& w) { return w.first == object; });
  if (counted == waits_.end()) {
    waits_.emplace_back(object, 1);
  } else {
    ++counted->second;
  }
  ReleaseSRWLockExclusive(&lock_);
  // An infinite wait is neither scaled nor, while time is held, turned into a poll; it is still
  // counted in waits_ above.
  if (milliseconds == INFINITE) return WaitForSingleObject(object, INFINITE);
  if (held) {
    // While held, the object is polled once; only a timeout moves test time on, by the whole
    // limit, so a signalled wait costs no test time.
    const DWORD result = WaitForSingleObject(object, 0);
    if (result == WAIT_TIMEOUT) advance(milliseconds);
    return result;
  }
  return WaitForSingleObject(object, static_cast<DWORD>(milliseconds / scale + 0.5));
}

double ScaledClock::testMilliseconds() const {
  AcquireSRWLockShared(&lock_);
  const double now = elapsed();
  ReleaseSRWLockShared(&lock_);
  return now;
}

double ScaledClock::realMillisecondsFor(double testMs) const {
  AcquireSRWLockShared(&lock_);
  const double real = held_ ? 1.0 : testMs / scale_;
  ReleaseSRWLockShared(&lock_);
  return real;
}

// Takes no lock itself; every caller already holds lock_.
double ScaledClock::elapsed() const { return held_ ? heldAt_ : running(); }

double ScaledClock::running() const {
  // A zero frequency means reset has not run yet, and the division below would otherwise be by
  // zero.
  if (frequency_.QuadPart == 0) return 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - start_.QuadPart) * 1000.0 /
         static_cast<double>(frequency_.QuadPart) * scale_;
}

DWORD ScaledClock::tickCount() const {
  AcquireSRWLockShared(&lock_);
  // The DWORD sum wraps as GetTickCount does, so a tick count set just below the top rolls over to
  // small values as test time runs.
  const DWORD tick = startTick_ + static_cast<DWORD>(static_cast<uint64_t>(elapsed()));
  ReleaseSRWLockShared(&lock_);
  return tick;
}

uint64_t ScaledClock::wallMilliseconds() const {
  AcquireSRWLockShared(&lock_);
  const uint64_t wall = startWall_ + static_cast<uint64_t>(elapsed()) + static_cast<uint64_t>(wallShift_);
  ReleaseSRWLockShared(&lock_);
  return wall;
}

uint64_t ScaledClock::monotonicMilliseconds() const {
  AcquireSRWLockShared(&lock_);
  const uint64_t now = static_cast<uint64_t>(elapsed());
  ReleaseSRWLockShared(&lock_);
  return now;
}

void ScaledClock::shiftWallClock(int64_t milliseconds) {
  AcquireSRWLockExclusive(&lock_);
  wallShift_ += milliseconds;
  ReleaseSRWLockExclusive(&lock_);
}

void ScaledClock::holdTime() {
  AcquireSRWLockExclusive(&lock_);
  // Holding again keeps the first held moment rather than jumping to the running time.
  if (!held_) heldAt_ = running();
  held_ = true;
  ReleaseSRWLockExclusive(&lock_);
}

void ScaledClock::advance(DWORD milliseconds) {
  AcquireSRWLockExclusive(&lock_);
  heldAt_ += milliseconds;
  ReleaseSRWLockExclusive(&lock_);
}

void ScaledClock::setTickCount(DWORD tick) {
  AcquireSRWLockExclusive(&lock_);
  // The unsigned subtraction may wrap, and tickCount adds elapsed back with the same wrap: with
  // tick 100 at elapsed 300, startTick_ becomes 2^32 - 200 and tickCount then reads 100.
  startTick_ = tick - static_cast<DWORD>(static_cast<uint64_t>(elapsed()));
  ReleaseSRWLockExclusive(&lock_);
}

ScaledClock& scaledClock() {
  // Built and reset on first use, so test time starts at the first call into the clock rather than
  // at program start.
  static ScaledClock clock = [] {
    ScaledClock fresh;
    fresh.reset();
    return fresh;
  }();
  return clock;
}

}  // namespace sim

void Clock::sleep(DWORD milliseconds) { sim::scaledClock().sleep(milliseconds); }

DWORD Clock::wait(HANDLE object, DWORD milliseconds) {
  return sim::scaledClock().wait(object, milliseconds);
}

DWORD Clock::tickCount() { return sim::scaledClock().tickCount(); }

uint64_t Clock::wallMilliseconds() { return sim::scaledClock().wallMilliseconds(); }

uint64_t Clock::monotonicMilliseconds() { return sim::scaledClock().monotonicMilliseconds(); }
