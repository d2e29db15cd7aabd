// Driving a setup program under Wine from a test: its process, its dialogs found by the
// controls they hold, the machine state it leaves (registry, files, shortcuts), and the logs of
// the stand-ins it starts.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace setup_test {

// Paths of the built programs, as Wine sees them.
std::string installerExe();
std::string uninstallerExe();
std::string driverInstallerStandin();
std::string trayProgramStandin();

// A variable to set (value) or remove (nullopt) in the started program's environment.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

class SetupProcess {
 public:
  SetupProcess() = default;
  ~SetupProcess();
  SetupProcess(const SetupProcess&) = delete;
  SetupProcess& operator=(const SetupProcess&) = delete;

  bool start(const std::string& program, const std::string& arguments, const std::string& folder,
             const std::vector<EnvironmentChange>& changes);
  // Follows the process that owns window (one the program under test started itself).
  bool attach(HWND window);
  // The visible dialog of this process that holds control id, or null after the time limit.
  HWND waitForDialog(int controlId, unsigned timeoutMs = 20000) const;
  // The exit code, or nullopt when the process is still running at the time limit.
  std::optional<DWORD> waitForExit(unsigned timeoutMs = 20000) const;
  DWORD id() const { return processId_; }

 private:
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
};

// A visible setup dialog of any process that holds control id, or null after the time limit.
HWND waitForAnyDialog(int controlId, unsigned timeoutMs = 20000);

// Clicks a button or check box as a user would (BM_CLICK), without waiting for what it starts.
void click(HWND dialog, int controlId);
std::string controlText(HWND dialog, int controlId);
bool controlEnabled(HWND dialog, int controlId);
bool controlChecked(HWND dialog, int controlId);
int defaultButton(HWND dialog);
// Waits until the dialog window is gone.
bool waitForClose(HWND dialog, unsigned timeoutMs = 20000);

// HKEY_LOCAL_MACHINE text values.
std::optional<std::string> machineValue(const std::string& key, const std::string& name);
void setMachineValue(const std::string& key, const std::string& name, const std::string& value);
void deleteMachineValue(const std::string& key, const std::string& name);
bool machineKeyExists(const std::string& key);

bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// Lines of a text file, without their line ends.
std::vector<std::string> readLines(const std::string& path);
// The target of a shell link, or empty when it cannot be loaded.
std::string shortcutTarget(const std::string& linkPath);
// Removes a folder with everything in it.
void removeTree(const std::string& path);
void copyFile(const std::string& from, const std::string& to);

}  // namespace setup_test
