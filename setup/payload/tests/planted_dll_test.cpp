// A DLL planted in the tray program's bin folder under the name of a system DLL it uses is never
// loaded, and the program starts as usual.
//
// Windows searches a program's own folder first for a DLL that is not a Known DLL; Wine takes its
// own copy unless WINEDLLOVERRIDES prefers the native file. Wine reads that variable from the
// process's Unix environment, which a started program inherits whatever environment block it is
// given, so CTest sets it for this test (see CMakeLists.txt); a probe program run from the same
// folder shows, for each name, that the override is in effect.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr DWORD kStartLimitMs = 60000;
constexpr DWORD kEndLimitMs = 30000;
constexpr DWORD kPollMs = 50;
const char kTrayProgram[] = "Talvenor_Oru.exe";
const char kProbeProgram[] = "load_by_name.exe";
// The update check's closing log line: by then the program has used the network functions.
const char kUpdateCheckLogged[] = "in connectToServerThread,";

// The tray program's home in a folder of the test: the bin folder holding the program, its
// planted neighbour and the probe, and the log folder beside it.
class Home {
 public:
  explicit Home(const std::string& plantedDll) {
    fs::create_directories(bin());
    fs::create_directories(errLog().parent_path());
    fs::copy_file(fs::path(ORU_PAYLOAD_DIR) / kTrayProgram, bin() / kTrayProgram);
    fs::copy_file(LOAD_BY_NAME_PROGRAM, bin() / kProbeProgram);
    fs::copy_file(fs::path(PLANTED_DLL_DIR) / fs::path(plantedDll).stem() / plantedDll, bin() / plantedDll);
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path errLog() const { return dir_.path() / "log" / "errLog"; }
  // Written by the planted DLL when a process loads it.
  fs::path marker() const { return dir_.path() / "planted-dll-loaded"; }

 private:
  TempDir dir_;
};

// The test's environment block with the tray program's bin folder and the marker's path, and the
// update check sent to a closed loopback port, never to the maker's host.
std::string environmentFor(const Home& home) {
  const std::string added[] = {
      "TALVENOR_BIN=" + home.bin().string() + "\\",
      "TALVENOR_WEB_SERVER_HOST=127.0.0.1:1",
      "ORU_PLANTED_DLL_MARKER=" + home.marker().string(),
  };
  std::string block;
  char* current = GetEnvironmentStringsA();
  for (const char* entry = current; *entry != '\0'; entry += std::strlen(entry) + 1) {
    bool replaced = false;
    for (const std::string& ours : added) {
      replaced = replaced || _strnicmp(entry, ours.c_str(), ours.find('=') + 1) == 0;
    }
    if (!replaced) block.append(entry).push_back('\0');
  }
  FreeEnvironmentStringsA(current);
  for (const std::string& ours : added) block.append(ours).push_back('\0');
  block.push_back('\0');
  return block;
}

// A program of the bin folder started there; ended, if it still runs, when the object goes.
class BinProcess {
 public:
  BinProcess(const Home& home, const char* program, const std::string& arguments) {
    const std::string path = (home.bin() / program).string();
    std::string line = std::string("\"") + path + "\" " + arguments;
    std::string environment = environmentFor(home);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, environment.data(),
                       home.bin().string().c_str(), &startup, &info_)) {
      CloseHandle(info_.hThread);
    }
  }
  ~BinProcess() {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 0);
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, kEndLimitMs), WAIT_OBJECT_0);
    CloseHandle(info_.hProcess);
  }
  BinProcess(const BinProcess&) = delete;
  BinProcess& operator=(const BinProcess&) = delete;

  bool started() const { return info_.hProcess != nullptr; }
  DWORD id() const { return info_.dwProcessId; }
  // Waits up to limitMs for the process to end: true when it has.
  bool ended(DWORD limitMs) const { return WaitForSingleObject(info_.hProcess, limitMs) == WAIT_OBJECT_0; }

 private:
  PROCESS_INFORMATION info_ = {};
};

struct WindowSearch {
  DWORD process;
  const char* className;
  bool found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char name[64];
  if (process == search->process && GetClassNameA(window, name, sizeof name) > 0 &&
      std::strcmp(name, search->className) == 0) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

bool hasWindow(DWORD process, const char* className) {
  WindowSearch search{process, className, false};
  EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits until the tray program has used what it takes from the three DLLs: its main window made
// (after the common controls' set-up and the audio side's device search) and the update check's
// failure logged. False when the process ended first or the limit passed.
bool waitUntilRunning(const BinProcess& tray, const Home& home) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (Clock::now() < deadline) {
    if (hasWindow(tray.id(), "TALVENORMAIN") &&
        readFile(home.errLog()).find(kUpdateCheckLogged) != std::string::npos) {
      return true;
    }
    if (tray.ended(kPollMs)) return false;
  }
  return false;
}

TEST(PlantedDll, ADllBesideTheTrayProgramUnderASystemDllsNameIsNeverLoaded) {
  // The system DLLs the tray program once imported at load time.
  const char* const names[] = {"comctl32.dll", "winmm.dll", "wininet.dll"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Home home(name);
    {
      BinProcess probe(home, kProbeProgram, name);
      ASSERT_TRUE(probe.started());
      ASSERT_TRUE(probe.ended(kEndLimitMs));
    }
    ASSERT_TRUE(fs::exists(home.marker()))
        << "a program loading " << name << " by its bare name did not get the planted copy: "
        << "WINEDLLOVERRIDES does not prefer native files for it";
    fs::remove(home.marker());

    BinProcess tray(home, kTrayProgram, "hidden");
    ASSERT_TRUE(tray.started());
    const bool running = waitUntilRunning(tray, home);
    EXPECT_FALSE(fs::exists(home.marker())) << "the planted DLL was loaded: " << readFile(home.marker());
    EXPECT_TRUE(running) << "the tray program did not start; its log:\n" << readFile(home.errLog());
  }
}

}  // namespace
