#include "setup/installer/directory_tree.h"

#include <windows.h>

#include "setup/common/bounded_text.h"
#include "setup/common/setup_state.h"
#include "setup/common/shell_files.h"
#include "setup/installer/access_rights.h"
#include "setup/installer/program_placement.h"

namespace {

constexpr size_t kTreePathBytes = kPathBytes + 64;
using TreePath = char[kTreePathBytes];

const char* const kSubfolders[] = {"\\bin", "\\log", "\\audio", "\\recordings"};
constexpr int kSubfolderCount = 4;

struct PayloadFile {
  const char* name;
  const char* folder;
  bool program;  // Users may only read and run it
};

const PayloadFile kPayload[] = {
    {kTrayProgram, "\\bin\\", true},          {kDingSound, "\\audio\\", false},
    {kUninstaller, "\\bin\\", true},          {kDriverInstaller, "\\bin\\", true},
    {kRecordingConverter, "\\bin\\", true},   {kStartupEntryProgram, "\\bin\\", true},
    {kProfileBuilder, "\\bin\\", true},
};
constexpr int kPayloadCount = 7;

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

void deletePayload(int end) {
  for (int i = end - 1; i >= 0; --i) {
    TreePath path;
    if (treePath(path, kPayload[i].folder, kPayload[i].name)) DeleteFileA(path);
  }
}

bool grantAccessRights() {
  TreePath bin, log, audio, recordings;
  return treePath(bin, "\\bin") && treePath(log, "\\log") && treePath(audio, "\\audio") &&
         treePath(recordings, "\\recordings") && grantUsersRunTimeFiles(bin) && grantUsersModify(log) &&
         grantUsersModify(audio) && grantUsersModify(recordings);
}

// Copies the payload in order; false at the first failure, with placed counting the files in
// place. The programs arrive already owned by Administrators and closed to Users' writes.
bool copyPayload(int& placed) {
  for (placed = 0; placed < kPayloadCount; ++placed) {
    const PayloadFile& file = kPayload[placed];
    TreePath target;
    if (!treePath(target, file.folder, file.name)) return false;
    if (file.program) {
      if (placeProgram(file.name, target) != Placement::Placed) return false;
    } else if (!shellCopy(file.name, target, true)) {  // the shell asks before it replaces a file
      return false;
    }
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
  int placed = 0;
  if (!copyPayload(placed) || !grantAccessRights()) {
    deletePayload(placed);
    removeFolders(kSubfolderCount);
    return false;
  }
  return true;
}
