// Runs of the driver installer "Talvenor_Oru_Instdrv.exe", an outside program: started as a
// process of its own, waited for and judged by its exit code alone.
#pragma once

#include <windows.h>

enum DriverInstallerExit : DWORD {
  kDriverDone = 0,
  kDriverDoneRebootNeeded = 1,
  kDriverFailed = 2,
  kDriverNotStarted = 0xFFFFFFFF,  // counts as any code other than 0, 1 and 2
};

// "1 talvenor.inf *Talvenor" with the driver installer in the current folder, run there.
DWORD installDriver();
// "2 *Talvenor" with the driver installer in folder (the current folder when null), run in
// workingFolder (the caller's current folder when null).
DWORD uninstallDriver(const char* folder = nullptr, const char* workingFolder = nullptr);
