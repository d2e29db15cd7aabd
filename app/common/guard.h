// Structured-exception guard of the Windows programs.
//
// A guarded operation runs its body under a named guard. A processor fault raised inside it
// (access violation, division by zero, an illegal instruction and the like), also in the
// operations it calls that carry no guard of their own, and a C++ exception that leaves the
// body are handled the same way: ERROR "exception caught" is logged under the guard's log
// name, then the guard's fatal action runs. The fatal action of the tray program never
// returns; if one does, the guarded operation returns at once.
//
// Each thread keeps a stack of its active guards; one process-wide handler sends a fault to
// the innermost guard of the faulting thread. A fault on a thread without an active guard is
// left to the system.
#pragma once

#include <cstdint>

using FatalAction = void (*)();

// One active guard: lives in the guarded call's stack frame while the body runs.
struct GuardFrame {
  void* resume[5];        // where a fault resumes: the guard's own frame
  const char* logName;
  FatalAction fatalAction;
  GuardFrame* outer;      // the thread's enclosing guard, or null
  void* sehChain;         // the 32-bit exception registration chain at entry
  volatile long handling; // a fault of this guard is being reported
};

void enterGuard(GuardFrame* frame, const char* logName, FatalAction fatalAction);
void leaveGuard(GuardFrame* frame);
// Releases the error-log mutexes the thread holds (a fault may have stopped it inside a log
// write), logs "exception caught" under the log name and runs the fatal action.
void reportGuardedFault(const char* logName, FatalAction fatalAction);

// Runs body under the guard logName. True when the body ran to its end; false when a fault
// or an exception stopped it (after it was reported).
template <typename Body>
__attribute__((noinline)) bool runGuarded(const char* logName, FatalAction fatalAction,
                                          Body&& body) {
  GuardFrame frame;
  enterGuard(&frame, logName, fatalAction);
  if (__builtin_setjmp(frame.resume) != 0) {
    // Back from a reported fault: the frames above the guard are abandoned.
    leaveGuard(&frame);
    return false;
  }
  try {
    body();
  } catch (...) {
    leaveGuard(&frame);
    reportGuardedFault(logName, fatalAction);
    return false;
  }
  leaveGuard(&frame);
  return true;
}
