#include "setup/installer/program_placement.h"

#include <windows.h>

#include "setup/common/bounded_text.h"
#include "setup/common/private_folder.h"
#include "setup/common/setup_state.h"
#include "setup/common/shell_files.h"
#include "setup/installer/access_rights.h"

namespace {

constexpr size_t kStagedPathBytes = kPathBytes + 128;

}  // namespace

Placement placeProgram(const char* name, const char* target) {
  char staging[kStagedPathBytes];
  if (!createAdministratorsOnlyFolder(setupState.installFolder, "TalvenorOruStaging-", staging, sizeof staging)) {
    return Placement::Failed;
  }
  char staged[kStagedPathBytes];
  Placement result = Placement::Failed;
  if (joinText(staged, staging, "\\") && appendText(staged, name)) {
    // The staging folder is new and empty: the shell has nothing to ask about.
    if (shellCopy(name, staged, false) && restrictToReadAndRun(staged)) {
      if (MoveFileExA(staged, target, MOVEFILE_REPLACE_EXISTING)) {
        result = Placement::Placed;
      } else {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) result = Placement::TargetInUse;
      }
    }
    DeleteFileA(staged);
  }
  RemoveDirectoryA(staging);
  return result;
}
