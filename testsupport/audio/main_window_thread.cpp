#include "testsupport/audio/main_window_thread.h"

#include "app/controller/gui_interface.h"

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

const char kClassName[] = "ORUTESTMAIN";

}  // namespace

MainWindowThread::MainWindowThread() {
  ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
  WaitForSingleObject(ready_, INFINITE);
  mainWindow = window_;
}

MainWindowThread::~MainWindowThread() {
  mainWindow = nullptr;
  PostMessageA(window_, WM_CLOSE, 0, 0);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(ready_);
}

DWORD WINAPI MainWindowThread::run(void* self) {
  auto* owner = static_cast<MainWindowThread*>(self);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassA(&windowClass);  // fails harmlessly when a previous test registered it
  owner->window_ = CreateWindowA(kClassName, "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
  SetEvent(owner->ready_);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}
