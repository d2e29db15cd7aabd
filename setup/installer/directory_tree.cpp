#include "setup/installer/directory_tree.h"

#include <windows.h>

#include <cstdio>

#include "setup/common/bounded_text.h"
#include "setup/common/setup_state.h"
#include "setup/installer/access_rights.h"
#include "setup/installer/folder_security.h"
#include "setup/installer/installer_state.h"
#include "setup/installer/payload_folder.h"
#include "setup/installer/program_placement.h"

namespace {

constexpr size_t kTreePathBytes = kPathBytes + 64;
using TreePath = char[kTreePathBytes];

const char* const kSubfolders[] = {"\\bin", "\\log", "\\audio", "\\recordings"};
constexpr int kSubfolderCount = 4;

struct PayloadFile {
  const char* name;
  const char* folder;
  UsersAccess users;
  bool askBeforeReplacing;  // a file of an earlier installation is replaced only when agreed
};

const PayloadFile kPayload[] = {
    {kTrayProgram, "\\bin\\", UsersAccess::ReadAndRun, false},
    {kDingSound, "\\audio\\", UsersAccess::Read, true},
    {kUninstaller, "\\bin\\", UsersAccess::ReadAndRun, false},
    {kDriverInstaller, "\\bin\\", UsersAccess::ReadAndRun, false},
    {kRecordingConverter, "\\bin\\", UsersAccess::ReadAndRun, false},
    {kStartupEntryProgram, "\\bin\\", UsersAccess::ReadAndRun, false},
    {kProfileBuilder, "\\bin\\", UsersAccess::ReadAndRun, false},
};
static_assert(sizeof kPayload / sizeof kPayload[0] == kTreePayloadFiles);

bool treePath(TreePath& path, const char* tail, const char* name = "") {
  return joinText(path, setupState.installFolder, tail) && appendText(path, name);
}

bool createFolder(const char* path) {
  return CreateDirectoryA(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Removes the subfolders below index end, the latest first, then the install folder; folders
// that are not empty stay.
void removeFolders(int end) {
  for (int i = end - 1; i >= 0; --i) {
    TreePath path;
    if (treePath(path, kSubfolders[i])) RemoveDirectoryA(path);
  }
  RemoveDirectoryA(setupState.installFolder);
}

// Removes the payload files this run placed, the latest first.
void deletePayload() {
  for (int i = kTreePayloadFiles - 1; i >= 0; --i) {
    TreePath path;
    if (installerState.payloadPlaced[i] && treePath(path, kPayload[i].folder, kPayload[i].name)) DeleteFileA(path);
    installerState.payloadPlaced[i] = false;
  }
}

enum class Answer { Replace, Keep, Cancel };

// Asks the administrator before a file under target's name is replaced: "No" keeps it, "Cancel"
// fails the copy.
Answer askBeforeReplacing(const char* target) {
  if (GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES) return Answer::Replace;
  char question[kTreePathBytes + 64];
  std::snprintf(question, sizeof question, "%s exists already.\nDo you want to replace it?", target);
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
    TreePath target;
    if (!payloadFile(source, file.name) || !treePath(target, file.folder, file.name)) return false;
    const Answer answer = file.askBeforeReplacing ? askBeforeReplacing(target) : Answer::Replace;
    if (answer == Answer::Cancel) return false;
    if (answer == Answer::Keep) continue;
    if (placeFile(source, target, file.users) != Placement::Placed) return false;
    installerState.payloadPlaced[i] = true;
  }
  return true;
}

}  // namespace

bool buildDirectoryTree() {
  if (!createFolder(setupState.installFolder)) return false;
  for (int i = 0; i < kSubfolderCount; ++i) {
    TreePath path;
    if (!treePath(path, kSubfolders[i]) || !createFolder(path)) {
      removeFolders(i);
      return false;
    }
  }
  // The payload first: the programs are in place before bin lets Users create files.
  Win32FolderSecurity security;
  if (!copyPayload() || !grantUsersRights(security, setupState.installFolder)) {
    removeDirectoryTree();
    return false;
  }
  return true;
}

void removeDirectoryTree() {
  deletePayload();
  removeFolders(kSubfolderCount);
}
