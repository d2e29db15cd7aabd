// Starts a thread that nobody waits for: its handle is closed at once, the thread runs on.
#pragma once

#include <windows.h>

inline void startDetachedThread(LPTHREAD_START_ROUTINE routine, void* argument) {
  const HANDLE thread = CreateThread(nullptr, 0, routine, argument, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}
