/*
 * Starts a program as the interactive user by asking the desktop shell's automation object to
 * execute it, rather than creating the process here. startAsInteractiveUser brackets the work with
 * COM initialization. startThroughDesktop gets the shell object from desktopShell and passes the
 * text arguments as BSTR variants to its ShellExecute. desktopShell walks from the shell's window
 * list to the desktop window, its top-level browser, the active view, the view's background
 * object, and finally the Application object. Any failure along that chain returns quietly, and
 * nothing is started.
 */
#include "setup/installer/tray_start.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <string>

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  // Gives the address of p for out-parameter calls. Each Held is filled once and releases what it
  // holds at scope end.
  void** out() { return reinterpret_cast<void**>(&p); }
};

std::wstring wide(const char* text) {
  // With -1 the length counts the terminator: "abc" gives 4. On failure the result is a single
  // L'\0', so c_str() is an empty string.
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring result(length > 0 ? static_cast<size_t>(length) : 1u, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, result.data(), length);
  return result;
}

VARIANT textVariant(const char* text) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BSTR;
  // The BSTR copies the text before the temporary wstring is destroyed. The caller frees it with
  // VariantClear.
  variant.bstrVal = SysAllocString(wide(text).c_str());
  return variant;
}

// The desktop shell's automation object: explorer's own process opens what it is given.
bool desktopShell(Held<IShellDispatch2>& shell) {
  Held<IShellWindows> windows;
  // A local server only: the window list lives in the shell's process, so this fails where no
  // desktop shell runs.
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows, windows.out()))) {
    return false;
  }
  VARIANT empty;
  VariantInit(&empty);
  long window = 0;
  Held<IDispatch> desktop;
  // The empty location selects the desktop window by SWC_DESKTOP. Any result other than S_OK
  // counts as failure.
  if (windows.p->FindWindowSW(&empty, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop.p) != S_OK ||
      desktop.p == nullptr) {
    return false;
  }
  Held<IServiceProvider> provider;
  Held<IShellBrowser> browser;
  Held<IShellView> view;
  Held<IDispatch> background;
  Held<IShellFolderViewDual> folderView;
  Held<IDispatch> application;
  // The chain stops at the first failure. Each Held releases whatever it acquired.
  return SUCCEEDED(desktop.p->QueryInterface(IID_IServiceProvider, provider.out())) &&
         SUCCEEDED(provider.p->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out())) &&
         SUCCEEDED(browser.p->QueryActiveShellView(&view.p)) &&
         SUCCEEDED(view.p->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out())) &&
         SUCCEEDED(background.p->QueryInterface(IID_IShellFolderViewDual, folderView.out())) &&
         SUCCEEDED(folderView.p->get_Application(&application.p)) &&
         SUCCEEDED(application.p->QueryInterface(IID_IShellDispatch2, shell.out()));
}

void startThroughDesktop(const char* program, const char* parameters, const char* folder, int showCommand) {
  Held<IShellDispatch2> shell;
  if (!desktopShell(shell)) return;
  BSTR file = SysAllocString(wide(program).c_str());
  VARIANT arguments = textVariant(parameters);
  VARIANT directory = textVariant(folder);
  VARIANT operation = textVariant("open");
  VARIANT show;
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = showCommand;
  shell.p->ShellExecute(file, arguments, directory, operation, show);
  SysFreeString(file);
  VariantClear(&arguments);
  VariantClear(&directory);
  VariantClear(&operation);
}

}  // namespace

void startAsInteractiveUser(const char* program, const char* parameters, const char* folder, int showCommand) {
  // COM is uninitialized only after a successful initialization. S_FALSE, for already initialized,
  // also succeeds and still needs the matching call.
  if (FAILED(CoInitialize(nullptr))) return;
  startThroughDesktop(program, parameters, folder, showCommand);
  CoUninitialize();
}
