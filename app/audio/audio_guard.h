// The structured-exception guard as the audio side uses it: a fault or exception in a guarded
// operation is logged as "exception caught" under the operation's log name and takes the tray
// program's fatal-error path.
#pragma once

#include <utility>

#include "app/common/guard.h"
#include "app/controller/gui_interface.h"

inline void takeFatalErrorPath() { handleFatalError(1); }

// True when body ran to its end.
template <typename Body>
bool guardedAudio(const char* logName, Body&& body) {
  return runGuarded(logName, takeFatalErrorPath, std::forward<Body>(body));
}
