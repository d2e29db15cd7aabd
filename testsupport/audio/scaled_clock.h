// The Clock seam of the test build: time that may run faster than real time, and a record of
// every pause the audio side asked for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

class ScaledClock {
 public:
  // Test time runs `scale` times as fast as real time (1 by default); test time restarts at the
  // current real time and the record of pauses is emptied.
  void reset(double scale = 1.0);
  // The pauses asked for, in test-time milliseconds, oldest first.
  std::vector<DWORD> sleeps() const;
  // The waits begun on `object` since reset. A thread that waits for its event at the top of
  // each pass has run a whole pass between two of them: a test that waits for two more knows
  // that the thread has looked at everything the test did before.
  int waitsOn(HANDLE object) const;

  void sleep(DWORD milliseconds);
  // A wait on an object with its limit in test time; while time is held a wait that runs out
  // advances test time by its limit.
  DWORD wait(HANDLE object, DWORD milliseconds);
  // Test-time milliseconds since reset, with the counter's fraction.
  double testMilliseconds() const;
  // Real milliseconds in which test time moves on by `testMs`; while time is held (only
  // advance() moves it) a short look-again pause of 1 ms.
  double realMillisecondsFor(double testMs) const;
  DWORD tickCount() const;
  uint64_t wallMilliseconds() const;
  // Starts at 0 at each reset.
  uint64_t monotonicMilliseconds() const;
  // Moves the wall clock (only) by the given test-time milliseconds, as a user setting the
  // system's clock would; negative sets it back.
  void shiftWallClock(int64_t milliseconds);
  // Stops test time where it is: afterwards it moves only by advance() and by the pauses the
  // audio side asks for, which then return at once. reset() lets it run again.
  void holdTime();
  void advance(DWORD milliseconds);
  // Moves the tick count (only) so that it reads `tick` now, e.g. just below its wrap.
  void setTickCount(DWORD tick);

 private:
  double elapsed() const;  // test-time milliseconds since reset
  double running() const;  // the same, from the performance counter

  mutable SRWLOCK lock_ = SRWLOCK_INIT;
  double scale_ = 1.0;
  LARGE_INTEGER start_{};
  LARGE_INTEGER frequency_{};
  DWORD startTick_ = 0;
  uint64_t startWall_ = 0;
  int64_t wallShift_ = 0;
  bool held_ = false;
  double heldAt_ = 0;  // test time while held
  std::vector<DWORD> sleeps_;
  std::vector<std::pair<HANDLE, int>> waits_;  // per object waited on
};

ScaledClock& scaledClock();

}  // namespace sim
