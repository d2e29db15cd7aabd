/*
 * Builds the installer's full path from a folder, starts it with fixed arguments and waits without
 * limit for it to end, returning its exit code, or kDriverNotStarted when the path does not fit,
 * the process cannot start or its code cannot be read.
 */
#include "setup/common/driver_installer.h"

#include <cstdio>

#include "setup/common/bounded_text.h"
#include "setup/common/install_locations.h"

namespace {

DWORD runDriverInstaller(const char* folder, const char* workingFolder, const char* arguments) {
  char program[MAX_PATH];
  // The full path is named, so that no other folder is searched for the program.
  if (!copyText(program, folder) || !appendSeparator(program) || !appendText(program, kDriverInstaller)) {
    return kDriverNotStarted;
  }

  char commandLine[MAX_PATH + 64];
  std::snprintf(commandLine, sizeof commandLine, "\"%s\" %s", program, arguments);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, workingFolder, &startup,
                      &process)) {
    return kDriverNotStarted;
  }
  // The thread handle is not needed; closing it now leaves only the process handle to wait on and
  // release.
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kDriverNotStarted;
  if (!GetExitCodeProcess(process.hProcess, &code)) code = kDriverNotStarted;
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

DWORD installDriver(const char* folder) {
  return runDriverInstaller(folder, folder, "1 talvenor.inf *Talvenor");
}

DWORD uninstallDriver(const char* folder, const char* workingFolder) {
  return runDriverInstaller(folder, workingFolder, "2 *Talvenor");
}
