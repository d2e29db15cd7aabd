#include "setup/installer/held_tree.h"

#include <windows.h>

#include "setup/common/setup_state.h"

namespace {

const char* const kNames[kTreeFolders] = {"bin", "log", "audio", "recordings"};

struct HeldTree {
  SharedFolder install;
  SharedFolder folders[kTreeFolders];
  bool linkFound = false;
};

HeldTree held;

// The message of a folder that is a link (or no longer the folder held under its name).
bool stopAtLink(const char* folder, const char* name) {
  setMessage("Error: The folder %s%s%s is a link to another place - please remove the link and run the installer again",
             folder, name[0] == '\0' ? "" : "\\", name);
  held.linkFound = true;
  return false;
}

bool sameObject(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return GetFileInformationByHandle(one, &first) && GetFileInformationByHandle(other, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// The held subfolder is still the real folder under its name in the install folder. A user can
// neither rename nor remove a held folder, but where a link is made in its place by other means
// (Wine's host side), the check finds it.
bool stillInPlace(TreeFolder folder) {
  const SharedFolder now = held.install.openFolder(kNames[folder]);
  return now.isOpen() && sameObject(now.handle(), held.folders[folder].handle());
}

}  // namespace

const char* treeFolderName(TreeFolder folder) {
  return kNames[folder];
}

bool holdTree() {
  if (!held.install.isOpen()) {
    held.install = SharedFolder::open(setupState.installFolder);
    if (!held.install.isOpen()) {
      // A missing install folder is the tree step's to make; any other failure stops that step.
      return GetLastError() != ERROR_CANT_ACCESS_FILE || stopAtLink(setupState.installFolder, "");
    }
  }
  for (int i = 0; i < kTreeFolders; ++i) {
    const TreeFolder folder = static_cast<TreeFolder>(i);
    if (held.folders[i].isOpen()) {
      if (!stillInPlace(folder)) return stopAtLink(setupState.installFolder, kNames[i]);
      continue;
    }
    // A missing subfolder is the tree step's to make; any other failure stops that step.
    held.folders[i] = held.install.openFolder(kNames[i]);
    if (!held.folders[i].isOpen() && GetLastError() == ERROR_CANT_ACCESS_FILE) {
      return stopAtLink(setupState.installFolder, kNames[i]);
    }
  }
  return true;
}

bool createTreeFolders() {
  if (!held.install.isOpen()) held.install = SharedFolder::open(setupState.installFolder);
  if (!held.install.isOpen()) return false;
  for (int i = 0; i < kTreeFolders; ++i) {
    if (held.folders[i].isOpen()) continue;
    // The install folder is the administrators' alone: nothing but this run makes a link in it.
    held.folders[i] = held.install.createFolder(kNames[i]);
    if (!held.folders[i].isOpen()) return false;
  }
  return true;
}

const SharedFolder& heldInstallFolder() {
  return held.install;
}

const SharedFolder* heldFolder(TreeFolder folder) {
  if (!held.folders[folder].isOpen()) return nullptr;
  if (!stillInPlace(folder)) {
    stopAtLink(setupState.installFolder, kNames[folder]);
    return nullptr;
  }
  return &held.folders[folder];
}

bool treeLinkFound() {
  return held.linkFound;
}

void removeTreeFolder(TreeFolder folder) {
  if (!held.folders[folder].isOpen()) return;
  held.folders[folder] = SharedFolder();
  held.install.remove(kNames[folder]);  // fails when not empty
}

void removeInstallFolder() {
  held.install = SharedFolder();
  RemoveDirectoryA(setupState.installFolder);
}
