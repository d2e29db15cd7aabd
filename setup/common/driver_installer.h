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

// "1 talvenor.inf *Talvenor" with the driver installer in folder, run in that folder, where it
// finds the driver package by its bare name.
DWORD installDriver(const char* folder);
// "2 *Talvenor" with the driver installer in folder, run in workingFolder, or in the caller's
// current folder when that is null.
DWORD uninstallDriver(const char* folder, const char* workingFolder = nullptr);
