#include "setup/common/installation_removal.h"

#include <windows.h>

#include "setup/common/bounded_text.h"
#include "setup/common/setup_state.h"

namespace {

constexpr size_t kFilePathBytes = kPathBytes + 64;

// Users may create files in bin and audio, and turn a folder there into a link: each is held and
// its files are removed relative to it, one name at a time.
const char* const kBinFiles[] = {kStartupEntryProgram, kProfileBuilder, kRecordingConverter,
                                 kDriverInstaller,     kUninstaller,    kTrayProgram};
const char* const kConfigurationFiles[] = {"talvenor-oru.conf", "talvenor-oru-old.conf", "talvenor-oru-new.conf"};
const char* const kInstalledFolders[] = {"recordings", "audio", "log", "bin"};

bool installFolderPath(char (&path)[kFilePathBytes]) {
  return joinText(path, setupState.programFilesFolder, kInstallFolderName);
}

void removeFromBin(const SharedFolder& install) {
  const SharedFolder bin = install.openFolder("bin");
  if (!bin.isOpen()) return;
  for (const char* name : kConfigurationFiles) bin.remove(name);
  for (const char* name : kBinFiles) bin.remove(name);
}

}  // namespace

SharedFolder openInstallFolder() {
  char path[kFilePathBytes];
  return installFolderPath(path) ? SharedFolder::open(path) : SharedFolder();
}

SharedFolder openInstalledFolder(const char* name) {
  const SharedFolder install = openInstallFolder();
  return install.isOpen() ? install.openFolder(name) : SharedFolder();
}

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

void removeInstalledFiles() {
  {
    const SharedFolder install = openInstallFolder();
    if (!install.isOpen()) return;
    removeFromBin(install);
    {
      const SharedFolder audio = install.openFolder("audio");
      if (audio.isOpen()) audio.remove(kDingSound);
    }
    // Each goes only when empty (and no longer held); a link there loses its name where the
    // system allows it, never what it points to.
    for (const char* name : kInstalledFolders) install.remove(name);
  }
  char path[kFilePathBytes];
  if (installFolderPath(path)) RemoveDirectoryA(path);  // its parent is trusted; kept when not empty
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
