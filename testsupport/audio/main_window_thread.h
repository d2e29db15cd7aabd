// The tray program's main window as the audio side's tests need it: a window on a thread of its
// own that dispatches its messages (timer procedures run there), published as mainWindow.
#pragma once

#include <windows.h>

class MainWindowThread {
 public:
  MainWindowThread();   // returns once the window exists
  ~MainWindowThread();  // destroys the window, ends the thread and clears mainWindow
  MainWindowThread(const MainWindowThread&) = delete;
  MainWindowThread& operator=(const MainWindowThread&) = delete;

 private:
  static DWORD WINAPI run(void* self);
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  HWND window_ = nullptr;
};
