/*
 * Holds the single-instance lock of one converter run. buildWaveMPCreateLockFile first checks
 * through buildLockFilePath that the folder argument fits kLockPathBytes, then creates the lock
 * inside the held folder and keeps its handle in lockFileHandle. buildWaveMPRemoveLockFile closes
 * that handle before deleting the file. Without a held handle, removal does nothing, so a run that
 * never got the lock leaves another converter's lock alone.
 */
#include "tools/recording_converter/lock_file.h"

#include <cstring>

#include "app/common/exclusive_lock_file.h"
#include "engine/core/glob.h"
#include "tools/recording_converter/bounded_format.h"
#include "tools/recording_converter/log_names.h"

HANDLE lockFileHandle = INVALID_HANDLE_VALUE;

namespace {
const char kLockFileName[] = "buildwavemp-lock";
}  // namespace

bool buildLockFilePath(const char* folder, char* path, size_t size) {
  const size_t folderLength = std::strlen(folder);
  const bool needsSeparator =
      folderLength > 0 && folder[folderLength - 1] != '\\' && folder[folderLength - 1] != '/';
  // Example: 239 characters ending in a backslash plus the 16-character name make 255, which fits
  // 256 bytes with the terminator; one more character fails.
  return formatBounded(path, size, "%s%s%s", folder, needsSeparator ? "\\" : "", kLockFileName);
}

bool buildWaveMPCreateLockFile(const char* folder, const SharedFolder& recordings) {
  // The lock is made inside the held folder; its path is no longer used but still bounds the
  // folder argument, as it always has.
  char path[kLockPathBytes];
  if (!buildLockFilePath(folder, path, sizeof path)) {
    logLine(LogLevel::Error, kLockLogName, "recordings folder too long: %s", folder);
    return false;
  }
  lockFileHandle = createExclusiveLockFile(recordings, kLockFileName);
  if (lockFileHandle == INVALID_HANDLE_VALUE) {
    logLine(LogLevel::Error, kLockLogName, "exit due to double actiation");
    return false;
  }
  return true;
}

void buildWaveMPRemoveLockFile(const SharedFolder& recordings) {
  if (lockFileHandle == INVALID_HANDLE_VALUE) return;
  CloseHandle(lockFileHandle);
  lockFileHandle = INVALID_HANDLE_VALUE;
  recordings.remove(kLockFileName);
}
