// Finding a dialog of a process by a control it holds, and reading its texts (also across
// processes: WM_GETTEXT is answered by the control's own thread).
#pragma once

#include <windows.h>

#include <string>

struct DialogSearch {
  DWORD process;
  int control;
  HWND found;
};

inline BOOL CALLBACK matchDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<DialogSearch*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (process == search->process && std::string(name) == "#32770" && IsWindowVisible(window) &&
      GetDlgItem(window, search->control) != nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A visible dialog of the process that holds control, or null after timeoutMs.
inline HWND findDialog(DWORD process, int control, DWORD timeoutMs = 10000) {
  for (DWORD waited = 0;; waited += 50) {
    DialogSearch search{process, control, nullptr};
    EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr || waited >= timeoutMs) return search.found;
    Sleep(50);
  }
}

struct DialogCount {
  DWORD process;
  int control;
  int count;
};

// A Win32 callback (stdcall on i686): counts one window when it is such a dialog.
inline BOOL CALLBACK countDialog(HWND window, LPARAM data) {
  auto* count = reinterpret_cast<DialogCount*>(data);
  DialogSearch one{count->process, count->control, nullptr};
  if (!matchDialog(window, reinterpret_cast<LPARAM>(&one))) ++count->count;
  return TRUE;
}

// How many visible dialogs of the process hold control.
inline int countDialogs(DWORD process, int control) {
  DialogCount count{process, control, 0};
  EnumWindows(countDialog, reinterpret_cast<LPARAM>(&count));
  return count.count;
}

inline std::string windowText(HWND window) {
  char buffer[512] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 2000, &length);
  return buffer;
}

inline std::string controlText(HWND dialog, int control) {
  return windowText(GetDlgItem(dialog, control));
}
