// The tray program's main window as the audio side's tests need it: a window on a thread of its
// own that dispatches its messages (timer procedures run there), published as mainWindow. Given
// a paint action, the window is shown and runs the action at each repaint, on its thread, as
// the status window draws the audio side's state.
#pragma once

#include <windows.h>

#include <functional>

class MainWindowThread {
 public:
  // Returns once the window exists.
  explicit MainWindowThread(std::function<void()> onPaint = nullptr);
  ~MainWindowThread();  // destroys the window, ends the thread and clears mainWindow
  MainWindowThread(const MainWindowThread&) = delete;
  MainWindowThread& operator=(const MainWindowThread&) = delete;

 private:
  static DWORD WINAPI run(void* self);
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  HWND window_ = nullptr;
  std::function<void()> onPaint_;
};
