#include "setup/installer/directory_tree.h"

#include <windows.h>

#include <cstdio>

#include "setup/common/bounded_text.h"
#include "setup/common/setup_state.h"
#include "setup/installer/access_rights.h"
#include "setup/installer/folder_security.h"
#include "setup/installer/held_tree.h"
#include "setup/installer/installer_state.h"
#include "setup/installer/payload_folder.h"
#include "setup/installer/program_placement.h"

namespace {

constexpr size_t kTreePathBytes = kPathBytes + 64;

struct PayloadFile {
  const char* name;
  TreeFolder folder;
  UsersAccess users;
  bool askBeforeReplacing;  // a file of an earlier installation is replaced only when agreed
};

const PayloadFile kPayload[] = {
    {kTrayProgram, kBinFolder, UsersAccess::ReadAndRun, false},
    {kDingSound, kAudioFolder, UsersAccess::Read, true},
    {kUninstaller, kBinFolder, UsersAccess::ReadAndRun, false},
    {kDriverInstaller, kBinFolder, UsersAccess::ReadAndRun, false},
    {kRecordingConverter, kBinFolder, UsersAccess::ReadAndRun, false},
    {kStartupEntryProgram, kBinFolder, UsersAccess::ReadAndRun, false},
    {kProfileBuilder, kBinFolder, UsersAccess::ReadAndRun, false},
};
static_assert(sizeof kPayload / sizeof kPayload[0] == kTreePayloadFiles);

// Removes the subfolders, the latest first, then the install folder; folders that are not empty
// stay.
void removeFolders() {
  for (int i = kTreeFolders - 1; i >= 0; --i) removeTreeFolder(static_cast<TreeFolder>(i));
  removeInstallFolder();
}

// Removes the payload files this run placed, the latest first, from their held folders; a
// folder that turned into a link is not entered.
void deletePayload() {
  for (int i = kTreePayloadFiles - 1; i >= 0; --i) {
    const SharedFolder* folder = installerState.payloadPlaced[i] ? heldFolder(kPayload[i].folder) : nullptr;
    if (folder != nullptr) folder->remove(kPayload[i].name);
    installerState.payloadPlaced[i] = false;
  }
}

enum class Answer { Replace, Keep, Cancel };

// Asks the administrator before a file under the payload file's name in its folder is replaced:
// "No" keeps it, "Cancel" fails the copy.
Answer askBeforeReplacing(const SharedFolder& folder, const PayloadFile& file) {
  if (folder.attributesOf(file.name) == INVALID_FILE_ATTRIBUTES) return Answer::Replace;
  char question[kTreePathBytes + 64];
  std::snprintf(question, sizeof question, "%s\\%s\\%s exists already.\nDo you want to replace it?",
                setupState.installFolder, treeFolderName(file.folder), file.name);
  switch (MessageBoxA(setupState.mainWindow, question, "Talvenor Oru Installer",
                      MB_YESNOCANCEL | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND)) {
    case IDYES:
      return Answer::Replace;
    case IDNO:
      return Answer::Keep;
    default:
      return Answer::Cancel;
  }
}

// Copies the payload in order, noting each file placed; false at the first failure. Each file
// arrives by a rename, already owned by Administrators and closed to Users' writes, so nothing is
// written through a file that stood under its name.
bool copyPayload() {
  for (int i = 0; i < kTreePayloadFiles; ++i) {
    const PayloadFile& file = kPayload[i];
    PayloadPath source;
    if (!payloadFile(source, file.name)) return false;
    // Each step finds its folder still the one held under its name.
    const SharedFolder* folder = heldFolder(file.folder);
    if (folder == nullptr) return false;
    const Answer answer = file.askBeforeReplacing ? askBeforeReplacing(*folder, file) : Answer::Replace;
    if (answer == Answer::Cancel) return false;
    if (answer == Answer::Keep) continue;
    folder = heldFolder(file.folder);
    if (folder == nullptr || placeFile(source, *folder, file.name, file.users) != Placement::Placed) return false;
    installerState.payloadPlaced[i] = true;
  }
  return true;
}

// The grants open each folder by its name: each is still the one held there.
bool foldersInPlace() {
  for (int i = 0; i < kTreeFolders; ++i) {
    if (heldFolder(static_cast<TreeFolder>(i)) == nullptr) return false;
  }
  return true;
}

}  // namespace

bool buildDirectoryTree() {
  // Program Files is the administrators' alone: the install folder is made by its path.
  if (!CreateDirectoryA(setupState.installFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  if (!createTreeFolders()) {
    removeFolders();
    return false;
  }
  // The payload first: the programs are in place before bin lets Users create files.
  Win32FolderSecurity security;
  if (!copyPayload() || !foldersInPlace() || !grantUsersRights(security, heldInstallFolder())) {
    removeDirectoryTree();
    return false;
  }
  return true;
}

void removeDirectoryTree() {
  deletePayload();
  removeFolders();
}
