// The checks step's operations (the step itself is checkInstallationThread).
#pragma once

// Reads "CurrentVersion" and sets the OS code; false when the system is refused.
bool detectOperatingSystem();
// The Program Files folder contains "(x86)": a 64-bit system seen by a 32-bit program.
bool isProgramFilesX86();
// Copies the driver installer variant of the OS code into the current folder as
// "Talvenor_Oru_Instdrv.exe".
bool copyDriverInstallerForOs();
// Reads the first valid of the three configuration files of the bin folder into the installed
// configuration; a valid backup is written back as the main file.
bool readConfWithUpgrade();
