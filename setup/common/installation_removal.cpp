#include "setup/common/installation_removal.h"

#include <windows.h>

#include "setup/common/bounded_text.h"
#include "setup/common/setup_state.h"

namespace {

constexpr size_t kFilePathBytes = kPathBytes + 64;

// Program Files folder + "\Talvenor" + tail.
void deleteInstalled(const char* tail) {
  char path[kFilePathBytes];
  if (joinText(path, setupState.programFilesFolder, kInstallFolderName) && appendText(path, tail)) {
    DeleteFileA(path);
  }
}

void removeInstalledFolder(const char* tail) {
  char path[kFilePathBytes];
  if (joinText(path, setupState.programFilesFolder, kInstallFolderName) && appendText(path, tail)) {
    RemoveDirectoryA(path);  // fails, and keeps the folder, when it is not empty
  }
}

}  // namespace

void broadcastEnvironmentChange() {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                      SMTO_ABORTIFHUNG, 100, &result);
}

bool deleteBinEnvironmentVariable() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  const LONG deleted = RegDeleteValueA(key, kBinVariable);
  RegCloseKey(key);
  if (deleted != ERROR_SUCCESS) return false;
  broadcastEnvironmentChange();
  SetEnvironmentVariableA(kBinVariable, nullptr);
  return true;
}

void removeInstalledFiles(ConfigurationFiles configuration) {
  if (configuration == ConfigurationFiles::Delete) {
    deleteInstalled("\\bin\\talvenor-oru.conf");
    deleteInstalled("\\bin\\talvenor-oru-old.conf");
    deleteInstalled("\\bin\\talvenor-oru-new.conf");
  }
  deleteInstalled("\\bin\\Talvenor_Oru_ChangeSURegistry.exe");
  deleteInstalled("\\bin\\Talvenor_Oru_RegisterFromWav.exe");
  deleteInstalled("\\bin\\Talvenor_Oru_BuildWaveMp.exe");
  deleteInstalled("\\bin\\Talvenor_Oru_Instdrv.exe");
  deleteInstalled("\\bin\\Talvenor_Oru_Uninstall.exe");
  deleteInstalled("\\audio\\Talvenor_Oru_Ding.wav");
  char trayProgram[kFilePathBytes];
  if (joinText(trayProgram, "\\bin\\", kTrayProgram)) deleteInstalled(trayProgram);
  removeInstalledFolder("\\recordings");
  removeInstalledFolder("\\audio");
  removeInstalledFolder("\\log");
  removeInstalledFolder("\\bin");
  removeInstalledFolder("");
}

bool deleteStartUpValue() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  RegDeleteValueA(key, kStartUpValue);
  RegCloseKey(key);
  return true;
}

bool deleteProgramGroup() {
  char folder[kFilePathBytes];
  char shortcut[kFilePathBytes];
  if (joinText(folder, setupState.commonProgramsFolder, "\\Talvenor") && joinText(shortcut, folder, "\\") &&
      appendText(shortcut, kShortcutName)) {
    DeleteFileA(shortcut);
    RemoveDirectoryA(folder);
  }
  return true;
}
