#include "setup/uninstaller/second_pass_folder.h"

#include <windows.h>

#include <cstring>

#include "setup/common/bounded_text.h"
#include "setup/common/system_folders.h"

namespace {

// The folder that holds path, with its backslash: "C:" alone would be the drive's current folder.
// False for a path that names no file or folder in a folder ("C:\").
bool parentOf(const char* path, char* parent, size_t size) {
  if (!copyText(parent, size, path)) return false;
  char* name = std::strrchr(parent, '\\');
  if (name == nullptr || name[1] == '\0') return false;
  name[1] = '\0';
  return true;
}

bool isRunningFolder(const HeldFolder& folder) {
  char ownPath[2 * kPathBytes];
  const DWORD length = GetModuleFileNameA(nullptr, ownPath, sizeof ownPath);
  char ownFolder[2 * kPathBytes];
  if (length == 0 || length >= sizeof ownPath || !parentOf(ownPath, ownFolder, sizeof ownFolder)) return false;
  return folder.isSameFolder(HeldFolder(ownFolder));
}

// The folder's parent is the machine's TEMP folder itself, compared by volume and file index,
// so another spelling, another drive or a deeper folder does not pass.
bool isDirectlyInMachineTemp(const char* folderPath) {
  char temp[kTempBytes];
  char parent[kPathBytes];
  if (readMachineTempFolder(temp) != nullptr || !parentOf(folderPath, parent, sizeof parent)) return false;
  const HeldFolder machineTemp(temp);
  return machineTemp.isPlainFolder() && HeldFolder(parent).isSameFolder(machineTemp);
}

}  // namespace

const char* readMachineTempFolder(char (&temp)[kTempBytes]) {
  char raw[kTempBytes];
  if (!readMachineText(kEnvironmentKey, "TEMP", raw, sizeof raw) || raw[0] == '\0') {
    return "Error: Could not find temp directory";
  }
  const DWORD expanded = ExpandEnvironmentStringsA(raw, temp, sizeof temp);
  if (expanded == 0 || expanded > sizeof temp) return "Error: Unable to expand";
  return nullptr;
}

bool isSecondPassFolder(const HeldFolder& folder, char (&path)[kPathBytes]) {
  return folder.isPlainFolder() && isRunningFolder(folder) && folder.onlyTrustedCanWrite() &&
         folder.finalPath(path, sizeof path) && isDirectlyInMachineTemp(path);
}
