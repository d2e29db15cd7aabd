#include "testsupport/audio/main_window_thread.h"

#include <utility>

#include "app/controller/gui_interface.h"

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_PAINT) {
    const auto* onPaint = reinterpret_cast<const std::function<void()>*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // The state is read after BeginPaint, as the status window does: BeginPaint validates the
    // window, so a change invalidated before it would otherwise never be painted.
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    if (onPaint != nullptr && *onPaint) (*onPaint)();
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

const char kClassName[] = "ORUTESTMAIN";

}  // namespace

MainWindowThread::MainWindowThread(std::function<void()> onPaint) : onPaint_(std::move(onPaint)) {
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
  const DWORD style = owner->onPaint_ ? WS_POPUP | WS_VISIBLE : 0;  // only a shown window paints
  owner->window_ = CreateWindowA(kClassName, "", style, 0, 0, 10, 10, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
  SetWindowLongPtrA(owner->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner->onPaint_));
  SetEvent(owner->ready_);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}
