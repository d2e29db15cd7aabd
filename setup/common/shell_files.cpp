/*
 * Wraps two shell services. It copies one file through SHFileOperationA using double-terminated
 * path lists, and it saves a shortcut through the shell link COM object after converting the link
 * path to wide characters.
 */
#include "setup/common/shell_files.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "setup/common/setup_state.h"

namespace {

constexpr int kWidePathCharacters = 255;

// The shell takes lists of paths, each terminated, the list ending in an empty one.
std::string pathList(const char* path) {
  std::string list = path;
  list += '\0';
  // With the terminator c_str adds, the buffer reads the path followed by three NULs, so the list
  // ends after its one entry.
  list += '\0';
  return list;
}

bool saveLink(const char* target, const WCHAR* widePath) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  bool saved = false;
  link->SetPath(target);
  link->SetDescription("");
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    saved = SUCCEEDED(file->Save(widePath, TRUE));
    file->Release();
  }
  link->Release();
  return saved;
}

}  // namespace

bool shellCopy(const char* source, const char* target, bool confirmReplace) {
  const std::string from = pathList(source);
  const std::string to = pathList(target);
  SHFILEOPSTRUCTA operation = {};
  operation.hwnd = setupState.mainWindow;
  operation.wFunc = FO_COPY;
  operation.pFrom = from.c_str();
  operation.pTo = to.c_str();
  operation.fFlags = FOF_SILENT | (confirmReplace ? 0 : FOF_NOCONFIRMATION);
  return SHFileOperationA(&operation) == 0;
}

bool createShortcut(const char* linkPath, const char* target) {
  WCHAR widePath[kWidePathCharacters + 1];
  const int converted = MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kWidePathCharacters + 1);
  if (converted == 0) return false;

  const HRESULT initialised = CoInitialize(nullptr);
  bool saved = false;
  // S_FALSE means COM was already initialised on this thread, so no link is made. It still counts
  // as success and is balanced by CoUninitialize, while a failed call such as a changed threading
  // mode is not.
  if (initialised == S_OK) saved = saveLink(target, widePath);
  if (SUCCEEDED(initialised)) CoUninitialize();
  return saved;
}
