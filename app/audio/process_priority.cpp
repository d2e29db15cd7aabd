// The process priority class while audio flows: capture (requester 0) and playback (requester 1)
// each state a level, and the class follows the higher of the two.
#include <algorithm>

#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/wave_lib.h"
#include "engine/core/glob.h"

namespace {

// Levels of the two requesters, the program's own id and process handle: kept for the
// program's life, shared by every call.
int32_t requesterLevels[2] = {0, 0};
bool processLookedUp = false;
HANDLE ownProcess = nullptr;

}  // namespace

void WaveLib::changeProcessPriority(int32_t requester, int32_t level) {
  const char* const name = "WaveLib::changeProcessPriority";
  if (requester != 0 && requester != 1) return;
  guardedAudio(name, [&] {
    MutexScope lock(priorityMutex);
    const int32_t previous = std::max(requesterLevels[0], requesterLevels[1]);
    requesterLevels[requester] = level;
    const int32_t current = std::max(requesterLevels[0], requesterLevels[1]);
    if (!processLookedUp) {
      processLookedUp = true;
      ownProcess = OpenProcess(MAXIMUM_ALLOWED, FALSE, GetCurrentProcessId());
    }
    if (ownProcess == nullptr) {
      printSysError();
      logLine(LogLevel::Error, name, "Unable to open process\n");
      return;
    }
    if (current == previous) return;
    DWORD priorityClass = 0;
    switch (current) {
      case 2: priorityClass = REALTIME_PRIORITY_CLASS; break;
      case 1: priorityClass = HIGH_PRIORITY_CLASS; break;
      case 0: priorityClass = NORMAL_PRIORITY_CLASS; break;
      default:
        logLine(LogLevel::Error, name, "Unknown priority");
        return;
    }
    if (!SetPriorityClass(ownProcess, priorityClass)) {
      printSysError();
      logLine(LogLevel::Error, name, "Unable to set priority class\n");
    }
  });
}
