// A DLL planted in the tray program's bin folder under the name of a system DLL it uses is never
// loaded, and the program starts as usual: neither beside it alone, nor named by a manifest file
// planted beside it ("Talvenor_Oru.exe.manifest"), which the program's own manifest overrides.
//
// Windows searches a program's own folder first for a DLL that is not a Known DLL; Wine takes its
// own copy unless WINEDLLOVERRIDES prefers the native file. Wine reads that variable from the
// process's Unix environment, which a started program inherits whatever environment block it is
// given, so CTest sets it for this test (see CMakeLists.txt); probe programs run from the same
// folder show that the override, and the manifest file, are in effect.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "setup/tests/support/setup_session.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using setup_test::SetupProcess;

constexpr DWORD kStartLimitMs = 60000;
constexpr DWORD kEndLimitMs = 30000;
constexpr DWORD kPollMs = 50;
const char kTrayProgram[] = "Talvenor_Oru.exe";
const char kByNameProbe[] = "load_by_name.exe";
const char kSystemFolderProbe[] = "load_from_system_folder.exe";
// The update check's closing log line: by then the program has used the network functions.
const char kUpdateCheckLogged[] = "in connectToServerThread,";

// A manifest that sends every load of the DLL to the program's own folder.
std::string manifestNaming(const std::string& dll) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
         "  <assemblyIdentity type=\"win32\" name=\"Planted\" version=\"1.0.0.0\"/>\r\n"
         "  <file name=\"" + dll + "\"/>\r\n"
         "</assembly>\r\n";
}

// The tray program's home in a folder of the test: the bin folder holding the program, its
// planted neighbour and the probes, and the log folder beside it.
class Home {
 public:
  explicit Home(const std::string& plantedDll) {
    fs::create_directories(bin());
    fs::create_directories(errLog().parent_path());
    fs::copy_file(fs::path(ORU_PAYLOAD_DIR) / kTrayProgram, bin() / kTrayProgram);
    fs::copy_file(LOAD_BY_NAME_PROGRAM, bin() / kByNameProbe);
    fs::copy_file(LOAD_FROM_SYSTEM_FOLDER_PROGRAM, bin() / kSystemFolderProbe);
    fs::copy_file(fs::path(PLANTED_DLL_DIR) / fs::path(plantedDll).stem() / plantedDll, bin() / plantedDll);
  }

  // "<program>.manifest" beside the program, naming the DLL.
  void plantManifest(const char* program, const std::string& dll) const {
    std::ofstream(bin() / (std::string(program) + ".manifest"), std::ios::binary) << manifestNaming(dll);
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path errLog() const { return dir_.path() / "log" / "errLog"; }
  // Written by the planted DLL when a process loads it.
  fs::path marker() const { return dir_.path() / "planted-dll-loaded"; }

 private:
  TempDir dir_;
};

// A program of the bin folder started there, with the tray program's bin folder and the marker's
// path in its environment, and the update check sent to a closed loopback port, never to the
// maker's host. Ended, if it still runs, when the process object goes.
bool startInBin(SetupProcess& process, const Home& home, const char* program, const std::string& arguments) {
  return process.start((home.bin() / program).string(), arguments, home.bin().string(),
                       {{"TALVENOR_BIN", home.bin().string() + "\\"},
                        {"TALVENOR_WEB_SERVER_HOST", "127.0.0.1:1"},
                        {"ORU_PLANTED_DLL_MARKER", home.marker().string()}});
}

// Runs a probe to its end: true when it ran and the planted DLL's marker was written.
bool probeLoadsPlantedDll(const Home& home, const char* probe, const std::string& dll) {
  fs::remove(home.marker());
  SetupProcess process;
  EXPECT_TRUE(startInBin(process, home, probe, dll));
  EXPECT_TRUE(process.waitForExit(kEndLimitMs).has_value());
  const bool loaded = fs::exists(home.marker());
  fs::remove(home.marker());
  return loaded;
}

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

// Starts the tray program hidden and waits until it has used what it takes from the three DLLs:
// its main window made (after the common controls' set-up and the audio side's device search)
// and the update check's failure logged. False when it did not start, ended first or the limit
// passed.
bool trayProgramRuns(const Home& home) {
  SetupProcess tray;
  if (!startInBin(tray, home, kTrayProgram, "hidden")) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (Clock::now() < deadline) {
    if (hasWindow(tray.id(), "TALVENORMAIN") &&
        readFile(home.errLog()).find(kUpdateCheckLogged) != std::string::npos) {
      return true;
    }
    if (tray.waitForExit(kPollMs)) return false;
  }
  return false;
}

TEST(PlantedDll, ADllBesideTheTrayProgramUnderASystemDllsNameIsNeverLoaded) {
  // The system DLLs the tray program once imported at load time.
  const char* const names[] = {"comctl32.dll", "winmm.dll", "wininet.dll"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Home home(name);
    ASSERT_TRUE(probeLoadsPlantedDll(home, kByNameProbe, name))
        << "a program loading " << name << " by its bare name did not get the planted copy: "
        << "WINEDLLOVERRIDES does not prefer native files for it";

    const bool running = trayProgramRuns(home);
    EXPECT_FALSE(fs::exists(home.marker())) << "the planted DLL was loaded: " << readFile(home.marker());
    EXPECT_TRUE(running) << "the tray program did not start; its log:\n" << readFile(home.errLog());
  }
}

// A manifest file beside a program that has none of its own sends even a load from the system
// folder to the planted DLL; the tray program's own manifest keeps the file from being read.
TEST(PlantedDll, AManifestBesideTheTrayProgramNamingASystemDllIsNeverRead) {
  const char name[] = "winmm.dll";
  Home home(name);
  home.plantManifest(kSystemFolderProbe, name);
  home.plantManifest(kTrayProgram, name);
  ASSERT_TRUE(probeLoadsPlantedDll(home, kSystemFolderProbe, name))
      << "a program without a manifest of its own, loading " << name << " from the system folder, "
      << "did not get the copy that the manifest beside it names";

  const bool running = trayProgramRuns(home);
  EXPECT_FALSE(fs::exists(home.marker())) << "the planted DLL was loaded: " << readFile(home.marker());
  EXPECT_TRUE(running) << "the tray program did not start; its log:\n" << readFile(home.errLog());
}

}  // namespace
