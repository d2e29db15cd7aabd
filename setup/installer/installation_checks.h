// The checks step's operations (the step itself is checkInstallationThread).
#pragma once

// Reads "CurrentVersion" and the Program Files folder and sets the OS code (osCodeFor tells a
// 64-bit system by "(x86)" in the folder); false when the system is refused.
bool detectOperatingSystem();
// Copies the driver installer variant of the OS code in the payload folder to
// "Talvenor_Oru_Instdrv.exe" there.
bool copyDriverInstallerForOs();
// Reads the first valid of the three configuration files of the held bin folder (held_tree.h)
// into the installed configuration; a valid backup is written back as the main file.
bool readConfWithUpgrade();
