/*
 * Builds paths in the folder of the installer's own executable and runs the driver installer from
 * there; both driver calls return kDriverNotStarted when that folder cannot be read.
 */
#include "setup/installer/payload_folder.h"

#include <windows.h>

#include <cstring>

#include "setup/common/bounded_text.h"
#include "setup/common/driver_installer.h"

bool payloadFolder(PayloadPath& folder) {
  const DWORD length = GetModuleFileNameA(nullptr, folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return false;
  char* name = std::strrchr(folder, '\\');
  // A folder of 225 characters before its last backslash is refused, as is a path without one.
  if (name == nullptr || static_cast<size_t>(name - folder) > kPayloadFolderCharacters) return false;
  name[1] = '\0';  // the backslash stays: "C:" alone would be the drive's current folder
  return true;
}

bool payloadFile(PayloadPath& path, const char* name) {
  return payloadFolder(path) && appendText(path, name);
}

DWORD installPayloadDriver() {
  PayloadPath folder;
  return payloadFolder(folder) ? installDriver(folder) : kDriverNotStarted;
}

DWORD uninstallPayloadDriver() {
  PayloadPath folder;
  return payloadFolder(folder) ? uninstallDriver(folder, folder) : kDriverNotStarted;
}
