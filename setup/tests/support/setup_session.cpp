/*
 * Helpers that drive the setup programs from outside. SetupProcess starts a program with a changed
 * environment block and a chosen current folder, finds its dialogs by a control they hold, and
 * waits for its exit, ending it in the destructor if it still runs. The free functions click and
 * read controls, read and write HKLM values, files and shortcuts, and turn the build-tree paths of
 * the programs under test into paths Wine's programs can open. waitForAnyDialog and attach let a
 * test follow a dialog of a process it did not start, found by the installer's caption.
 */
#include "setup/tests/support/setup_session.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace setup_test {

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A Linux path of the build tree as Wine's programs see it.
std::string windowsPath(const std::string& buildPath) {
  // For example /build/oru/installer.exe becomes Z:\build\oru\installer.exe.
  std::string path = "Z:";
  for (char c : buildPath) path += c == '/' ? '\\' : c;
  return path;
}

// This process's environment with the changes applied, as a sorted block of "name=value\0".
std::string environmentBlock(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> entries;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
      const std::string text = entry;
      // Searching from the second character keeps names that begin with '=', such as Windows'
      // per-drive folder entries "=C:=C:\...", whole; names are compared in upper case, so a
      // change of talvenor_bin replaces TALVENOR_BIN.
      const std::string name = upper(text.substr(0, text.find('=', 1)));
      const bool changed = std::any_of(changes.begin(), changes.end(),
                                       [&](const EnvironmentChange& c) { return upper(c.first) == name; });
      if (!changed) entries.push_back(text);
    }
    FreeEnvironmentStringsA(strings);
  }
  for (const auto& [name, value] : changes) {
    // A change without a value only removes the variable.
    if (value) entries.push_back(name + "=" + *value);
  }
  // CreateProcess expects the block sorted by name without regard to case; the extra null appended
  // after the last entry ends the block.
  std::sort(entries.begin(), entries.end(),
            [](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  return block + '\0';
}

struct FoundDialog {
  DWORD processId;
  int controlId;
  HWND dialog;
};

// Returning FALSE stops EnumWindows at the first match; a processId of 0 matches by the
// installer's caption instead of the owning process.
BOOL CALLBACK matchDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<FoundDialog*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char caption[64] = "";
  GetWindowTextA(window, caption, sizeof caption);
  const bool processMatches = search->processId == 0 ? std::strcmp(caption, "Talvenor Oru Installer") == 0
                                                      : owner == search->processId;
  if (processMatches && IsWindowVisible(window) && GetDlgItem(window, search->controlId) != nullptr) {
    search->dialog = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::string installerExe() { return windowsPath(ORU_INSTALLER_EXE); }
std::string uninstallerExe() { return windowsPath(ORU_UNINSTALLER_EXE); }
std::string driverInstallerStandin() { return windowsPath(ORU_DRIVER_STANDIN_EXE); }
std::string trayProgramStandin() { return windowsPath(ORU_TRAY_STANDIN_EXE); }

SetupProcess::~SetupProcess() {
  if (process_ == nullptr) return;
  // A process still running is ended with exit code 99 and waited for up to 5 s, so no program of
  // one case runs on into the next.
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

bool SetupProcess::start(const std::string& program, const std::string& arguments, const std::string& folder,
                         const std::vector<EnvironmentChange>& changes) {
  // The quoted program path is repeated as the command line's first argument, followed by
  // arguments when given.
  std::string commandLine = "\"" + program + "\"";
  if (!arguments.empty()) commandLine += " " + arguments;
  std::string environment = environmentBlock(changes);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // Handles are not inherited, and the environment is an ANSI block since
  // CREATE_UNICODE_ENVIRONMENT is not passed.
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, environment.data(),
                      folder.c_str(), &startup, &info)) {
    return false;
  }
  // Only the process handle is kept; the thread handle is not needed.
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  processId_ = info.dwProcessId;
  return true;
}

HWND SetupProcess::waitForDialog(int controlId, unsigned timeoutMs) const {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  // The search runs at least once even with a timeout of 0, polling every 20 ms.
  do {
    FoundDialog search{processId_, controlId, nullptr};
    EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
    if (search.dialog != nullptr) return search.dialog;
    // Once the process has exited, no dialog of it can appear, so waiting on would only cost the
    // whole timeout.
    if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return nullptr;
    Sleep(20);
  } while (GetTickCount64() < end);
  return nullptr;
}

// Takes over the process that owns window, such as one found by waitForAnyDialog, releasing any
// handle held before; the rights asked for are those waitForExit and the destructor use.
bool SetupProcess::attach(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, owner);
  if (process == nullptr) return false;
  if (process_ != nullptr) CloseHandle(process_);
  process_ = process;
  processId_ = owner;
  return true;
}

HWND waitForAnyDialog(int controlId, unsigned timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    FoundDialog search{0, controlId, nullptr};
    EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
    if (search.dialog != nullptr) return search.dialog;
    Sleep(20);
  } while (GetTickCount64() < end);
  return nullptr;
}

std::optional<DWORD> SetupProcess::waitForExit(unsigned timeoutMs) const {
  // Nothing when no process was started or it still runs after timeoutMs.
  if (process_ == nullptr || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void click(HWND dialog, int controlId) {
  DWORD_PTR result = 0;
  // BM_CLICK runs the button's own handling as a mouse click would; SMTO_ABORTIFHUNG and the 5 s
  // limit keep a hung dialog from blocking the test.
  SendMessageTimeoutA(GetDlgItem(dialog, controlId), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
}

std::string controlText(HWND dialog, int controlId) {
  char text[1024] = "";
  // Text longer than 1023 characters is cut.
  GetDlgItemTextA(dialog, controlId, text, sizeof text);
  return text;
}

bool controlEnabled(HWND dialog, int controlId) {
  return IsWindowEnabled(GetDlgItem(dialog, controlId)) != 0;
}

bool controlChecked(HWND dialog, int controlId) {
  return SendMessageA(GetDlgItem(dialog, controlId), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int defaultButton(HWND dialog) {
  // The low word of DM_GETDEFID's result holds the default button's id.
  return LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0));
}

// True once the window is gone; false when it still exists after timeoutMs.
bool waitForClose(HWND dialog, unsigned timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (IsWindow(dialog)) {
    if (GetTickCount64() >= end) return false;
    Sleep(20);
  }
  return true;
}

std::optional<std::string> machineValue(const std::string& key, const std::string& name) {
  char value[1024];
  DWORD bytes = sizeof value;
  // RRF_NOEXPAND returns REG_EXPAND_SZ text as stored; any failure, including a value longer than
  // 1024 bytes, gives nothing.
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                   RRF_NOEXPAND, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::string(value);
}

void setMachineValue(const std::string& key, const std::string& name, const std::string& value) {
  HKEY handle;
  // The key is created when absent, and the value is always written as REG_SZ with its terminating
  // null counted; failures are ignored.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(handle);
}

void deleteMachineValue(const std::string& key, const std::string& name) {
  HKEY handle;
  // Nothing happens when the key or the value is missing.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
  RegDeleteValueA(handle, name.c_str());
  RegCloseKey(handle);
}

bool machineKeyExists(const std::string& key) {
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

bool fileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // False for a missing path and for a directory; folderExists below is its counterpart.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool folderExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // A trailing carriage return is dropped, so files with CRLF and LF line ends read alike; a
    // missing file gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Loads the shortcut through the shell's link object and returns its stored path as written
// (SLGP_RAWPATH), or an empty string on any failure; CoInitialize and CoUninitialize are paired on
// every path.
std::string shortcutTarget(const std::string& linkPath) {
  CoInitialize(nullptr);
  std::string target;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // Each byte is widened to one wide character, which keeps only ASCII paths intact.
      std::wstring wide(linkPath.begin(), linkPath.end());
      char path[MAX_PATH] = "";
      if (SUCCEEDED(file->Load(wide.c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(path, sizeof path, nullptr, SLGP_RAWPATH))) {
        target = path;
      }
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return target;
}

void removeTree(const std::string& path) {
  std::error_code error;
  // The error_code overload turns every failure, a missing path included, into no change instead
  // of an exception.
  std::filesystem::remove_all(path, error);
}

void copyFile(const std::string& from, const std::string& to) {
  // FALSE lets an existing target be overwritten; failures are ignored.
  CopyFileA(from.c_str(), to.c_str(), FALSE);
}

}  // namespace setup_test
