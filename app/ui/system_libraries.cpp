/*
 * Binds winmm, WinINet and the common controls in that order, stops at the first failure and
 * returns its text; initCommonControls then calls through the pointer bound here.
 */
#include "app/ui/system_libraries.h"

#include <windows.h>
#include <commctrl.h>

#include "app/audio/win32/system_winmm.h"
#include "app/common/system_library.h"
#include "app/common/win_inet.h"

namespace {

// Null until bindCommonControls binds it, so initCommonControls needs bindSystemLibraries to have
// returned empty first.
decltype(&::InitCommonControlsEx) initCommonControlsEx = nullptr;

std::string bindCommonControls() {
  SystemLibrary library("comctl32.dll");
  library.bind(initCommonControlsEx, "InitCommonControlsEx");
  return library.failure();
}

}  // namespace

std::string bindSystemLibraries() {
  std::string failure = bindWinmm(winmm);
  if (failure.empty()) failure = bindWinInet(winInet);
  if (failure.empty()) failure = bindCommonControls();
  return failure;
}

void initCommonControls() {
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS | ICC_BAR_CLASSES;
  initCommonControlsEx(&controls);
}
