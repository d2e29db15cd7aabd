#include "tools/recording_converter/rename_rule.h"

#include <windows.h>

#include <cstdio>

#include "engine/core/glob.h"
#include "tools/recording_converter/log_names.h"

bool moveWorkFile(const char* work, const char* target) {
  if (MoveFileA(work, target)) return true;
  if (std::FILE* existing = std::fopen(target, "rb")) {
    logLine(LogLevel::Warning, kMainLogName, "Unable to rename %s to %s - file already exists\n",
            work, target);
    std::remove(work);
    std::fclose(existing);
    return true;
  }
  logLine(LogLevel::Error, kMainLogName, "Unable to rename %s to %s\n", work, target);
  return false;
}
