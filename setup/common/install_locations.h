// Where an installation lives: the names of its folders, files and registry entries, and the
// rule that turns the machine variable TALVENOR_BIN back into the Program Files folder.
#pragma once

#include <cstddef>

inline constexpr size_t kPathBytes = 256;     // Program Files, install folder, message text
inline constexpr size_t kBinPathBytes = 264;  // the bin folder
inline constexpr size_t kShellFolderBytes = 255;  // Common Programs, Common Desktop

inline constexpr char kBinVariable[] = "TALVENOR_BIN";
// The end of every valid TALVENOR_BIN, matched exactly, case included.
inline constexpr char kBinVariableEnding[] = "\\Talvenor\\bin\\";
inline constexpr char kInstallFolderName[] = "\\Talvenor";

// Payload and installed files.
inline constexpr char kTrayProgram[] = "Talvenor_Oru.exe";
inline constexpr char kDingSound[] = "Talvenor_Oru_Ding.wav";
inline constexpr char kUninstaller[] = "Talvenor_Oru_Uninstall.exe";
inline constexpr char kDriverInstaller[] = "Talvenor_Oru_Instdrv.exe";
inline constexpr char kRecordingConverter[] = "Talvenor_Oru_BuildWaveMp.exe";
inline constexpr char kStartupEntryProgram[] = "Talvenor_Oru_ChangeSURegistry.exe";
inline constexpr char kProfileBuilder[] = "Talvenor_Oru_RegisterFromWav.exe";
inline constexpr char kLockFile[] = "talvenor-oru-lock";
inline constexpr char kShortcutName[] = "Talvenor Oru.lnk";

// Registry (all under HKEY_LOCAL_MACHINE).
inline constexpr char kEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr char kRunKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
inline constexpr char kStartUpValue[] = "TalvenorOru";
inline constexpr char kUninstallKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\Uninstall\\Talvenor Oru";
inline constexpr char kWindowsKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION";
inline constexpr char kShellFoldersKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\Explorer\\Shell Folders";

// A TALVENOR_BIN value is valid when it is shorter than 256 characters, at least 14 long and ends
// in "\Talvenor\bin\"; then programFiles receives the value without that ending.
bool programFilesFromBinVariable(const char* value, char (&programFiles)[kPathBytes]);
