// The tray program's test build started as a process of its own, with its windows found and
// driven from the test: message boxes read and answered, the main window told to exit.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/configuration_defaults.h"
#include "app/controller/configuration_file.h"

// A first start's configuration written into the bin folder beforehand, with the VoIP-program
// help at start-up and the new-version offer as given.
inline bool writeStartConfiguration(const std::string& binFolder, uint8_t integrationDialogAtStart,
                                    uint8_t checkForNewVersion) {
  ConfigurationImage image{};
  initConfiguration(image, {binFolder.c_str(), "Anybody", "Microphone", "Speakers"});
  image.integrationDialogAtStart = integrationDialogAtStart;
  image.checkForNewVersion = checkForNewVersion;
  return writeConf(image, binFolder.c_str(), ConfigurationLogging::Silent);
}

class TrayProcess {
 public:
  // Starts the test build with commandLine; binFolder (when given) is put into TALVENOR_BIN,
  // otherwise the variable is removed from the child's environment. Unless the test names a web
  // server, the child's update check goes to a closed loopback port, never to the maker's host.
  TrayProcess(const std::string& commandLine, const char* binFolder) {
    std::string environment;
    char* block = GetEnvironmentStringsA();  // the test's environment as it is now
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
      if (_strnicmp(entry, "TALVENOR_BIN=", 13) != 0) environment.append(entry).push_back('\0');
    }
    FreeEnvironmentStringsA(block);
    if (binFolder != nullptr) environment.append("TALVENOR_BIN=").append(binFolder).push_back('\0');
    if (GetEnvironmentVariableA("TALVENOR_WEB_SERVER_HOST", nullptr, 0) == 0) {
      environment.append("TALVENOR_WEB_SERVER_HOST=127.0.0.1:1").push_back('\0');
    }
    environment.push_back('\0');
    std::string line = std::string("\"") + TRAY_PROGRAM + "\" " + commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, environment.data(),
                       nullptr, &startup, &info_)) {
      CloseHandle(info_.hThread);
    }
  }
  ~TrayProcess() {
    if (info_.hProcess == nullptr) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
    WaitForSingleObject(info_.hProcess, 5000);
    CloseHandle(info_.hProcess);
  }
  TrayProcess(const TrayProcess&) = delete;
  TrayProcess& operator=(const TrayProcess&) = delete;

  bool started() const { return info_.hProcess != nullptr; }
  DWORD id() const { return info_.dwProcessId; }

  // The exit status, or -1 when the process has not ended within timeoutMs.
  long exitCode(DWORD timeoutMs = 20000) const {
    if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
  }

  // A top-level window of this process with the class (such as "#32770" for a message box).
  HWND waitForWindow(const char* className, DWORD timeoutMs = 20000) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      Search search{id(), className, nullptr};
      EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) return search.found;
      if (WaitForSingleObject(info_.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
  }

  // Caption and message of a message box, then its OK button pressed.
  struct Box {
    std::string caption;
    std::string text;
  };
  static Box answerMessageBox(HWND box) {
    Box result;
    // The box may be found before its dialog has set its caption and filled its controls.
    for (int i = 0; i < 40 && result.text.empty(); ++i) {
      Sleep(50);
      EnumChildWindows(box, longestStaticText, reinterpret_cast<LPARAM>(&result.text));
    }
    char buffer[512];
    GetWindowTextA(box, buffer, sizeof buffer);
    result.caption = buffer;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return result;
  }

  // From the process's creation to the creation of the file, by the system's clock.
  long long millisecondsUntilCreated(const std::string& path) const {
    FILETIME created, ended, kernel, user;
    WIN32_FILE_ATTRIBUTE_DATA file;
    if (!GetProcessTimes(info_.hProcess, &created, &ended, &kernel, &user) ||
        !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &file)) {
      return -1;
    }
    return (ticks(file.ftCreationTime) - ticks(created)) / 10000;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Search {
    DWORD process;
    const char* className;
    HWND found;
  };

  static long long ticks(const FILETIME& time) {
    return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  }

  static BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[64];
    if (process == search->process && GetClassNameA(window, name, sizeof name) > 0 &&
        std::strcmp(name, search->className) == 0) {
      search->found = window;
      return FALSE;
    }
    return TRUE;
  }

  static BOOL CALLBACK longestStaticText(HWND child, LPARAM parameter) {
    auto* text = reinterpret_cast<std::string*>(parameter);
    char name[64];
    char buffer[512] = {};
    DWORD_PTR length = 0;
    // WM_GETTEXT reaches another process's control; GetWindowText would not ask it.
    if (GetClassNameA(child, name, sizeof name) > 0 && _stricmp(name, "Static") == 0 &&
        SendMessageTimeoutA(child, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, 2000, &length) != 0 &&
        std::strlen(buffer) > text->size()) {
      *text = buffer;
    }
    return TRUE;
  }

  PROCESS_INFORMATION info_ = {};
};
