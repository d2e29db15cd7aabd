#include "setup/installer/program_placement.h"

#include <windows.h>

#include "setup/common/bounded_text.h"
#include "setup/common/private_folder.h"
#include "setup/common/setup_state.h"
#include "setup/common/shell_files.h"
#include "setup/installer/access_rights.h"

namespace {

constexpr size_t kStagedPathBytes = kPathBytes + 128;
constexpr char kPlaceholderName[] = "placeholder";

enum class Staged { Program, Placeholder };

// A copy of the payload file name, which Users may read and run.
bool stageProgram(const char* name, const char* staged) {
  // The staging folder is new and empty: the shell has nothing to ask about.
  return shellCopy(name, staged, false) && restrictToReadAndRun(staged);
}

bool stagePlaceholder(const char* staged) {
  HANDLE file = CreateFileA(staged, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return restrictToAdministrators(staged);
}

Placement renameOnto(const char* staged, const char* target) {
  if (MoveFileExA(staged, target, MOVEFILE_REPLACE_EXISTING)) return Placement::Placed;
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? Placement::TargetInUse
                                                                          : Placement::Failed;
}

// Stages the file under stagedName (a copy of that payload file, or the placeholder) and renames
// it onto target.
Placement place(const char* stagedName, Staged what, const char* target) {
  char staging[kStagedPathBytes];
  if (!createAdministratorsOnlyFolder(setupState.installFolder, "TalvenorOruStaging-", staging, sizeof staging)) {
    return Placement::Failed;
  }
  char staged[kStagedPathBytes];
  Placement result = Placement::Failed;
  if (joinText(staged, staging, "\\") && appendText(staged, stagedName)) {
    const bool made = what == Staged::Placeholder ? stagePlaceholder(staged) : stageProgram(stagedName, staged);
    if (made) result = renameOnto(staged, target);
    DeleteFileA(staged);
  }
  RemoveDirectoryA(staging);
  return result;
}

}  // namespace

Placement placeProgram(const char* name, const char* target) {
  return place(name, Staged::Program, target);
}

Placement placePlaceholder(const char* target) {
  return place(kPlaceholderName, Staged::Placeholder, target);
}
