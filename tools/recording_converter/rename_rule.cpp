/*
 * Puts a finished work file under its final name, treating a target that already exists as done.
 */
#include "tools/recording_converter/rename_rule.h"

#include "engine/core/glob.h"
#include "tools/recording_converter/log_names.h"

bool moveWorkFile(const SharedFolder& recordings, const char* work, const char* target) {
  if (recordings.rename(work, target, false)) return true;
  // The rename failed; an openable target means the output exists, so the work file is dropped and
  // the step still succeeds.
  const HANDLE existing = recordings.openFile(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (existing != INVALID_HANDLE_VALUE) {
    logLine(LogLevel::Warning, kMainLogName, "Unable to rename %s to %s - file already exists\n",
            work, target);
    recordings.remove(work);
    CloseHandle(existing);
    return true;
  }
  logLine(LogLevel::Error, kMainLogName, "Unable to rename %s to %s\n", work, target);
  return false;
}
