#include "setup/installer/program_placement.h"

#include <windows.h>

#include "setup/common/bounded_text.h"
#include "setup/common/private_folder.h"
#include "setup/common/setup_state.h"
#include "setup/common/shell_files.h"
#include "setup/installer/access_rights.h"

namespace {

constexpr size_t kStagedPathBytes = kPathBytes + 128;
constexpr char kStagedName[] = "staged";

// A copy of source (or, when source is null, an empty file) with the owner and access list for
// users.
bool stage(const char* source, const char* staged, UsersAccess users) {
  if (source != nullptr) {
    // The staging folder is new and empty: the shell has nothing to ask about.
    if (!shellCopy(source, staged, false)) return false;
  } else {
    HANDLE file = CreateFileA(staged, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
  }
  return restrictFile(staged, users);
}

Placement renameOnto(const char* staged, const SharedFolder& folder, const char* name) {
  // The staging folder is the administrators' alone: the staged file is the one just made.
  HANDLE file = CreateFileA(staged, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Placement::Failed;
  const bool moved = folder.moveHere(file, name, true);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (moved) return Placement::Placed;
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? Placement::TargetInUse
                                                                          : Placement::Failed;
}

// Stages the file (a copy of source, or the empty placeholder) and renames it onto name in
// folder.
Placement place(const char* source, const SharedFolder& folder, const char* name, UsersAccess users) {
  char staging[kStagedPathBytes];
  if (!createAdministratorsOnlyFolder(setupState.installFolder, "TalvenorOruStaging-", staging, sizeof staging)) {
    return Placement::Failed;
  }
  char staged[kStagedPathBytes];
  Placement result = Placement::Failed;
  if (joinText(staged, staging, "\\") && appendText(staged, kStagedName)) {
    if (stage(source, staged, users)) result = renameOnto(staged, folder, name);
    DeleteFileA(staged);
  }
  RemoveDirectoryA(staging);
  return result;
}

}  // namespace

Placement placeFile(const char* source, const SharedFolder& folder, const char* name, UsersAccess users) {
  return place(source, folder, name, users);
}

Placement placeProgram(const char* source, const SharedFolder& folder, const char* name) {
  return place(source, folder, name, UsersAccess::ReadAndRun);
}

Placement placePlaceholder(const SharedFolder& folder, const char* name) {
  return place(nullptr, folder, name, UsersAccess::None);
}
