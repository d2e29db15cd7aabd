#include "tools/recording_converter/lock_file.h"

#include <cstdint>
#include <cstring>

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
  return formatBounded(path, size, "%s%s%s", folder, needsSeparator ? "\\" : "", kLockFileName);
}

bool buildWaveMPCreateLockFile(const char* folder) {
  char path[kLockPathBytes];
  if (!buildLockFilePath(folder, path, sizeof path)) {
    logLine(LogLevel::Error, kLockLogName, "recordings folder too long: %s", folder);
    return false;
  }
  lockFileHandle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lockFileHandle == INVALID_HANDLE_VALUE) {
    logLine(LogLevel::Error, kLockLogName, "exit due to double actiation");
    return false;
  }
  const uint32_t processId = GetCurrentProcessId();
  const uint8_t bytes[4] = {static_cast<uint8_t>(processId & 0xff),
                            static_cast<uint8_t>((processId >> 8) & 0xff),
                            static_cast<uint8_t>((processId >> 16) & 0xff),
                            static_cast<uint8_t>(processId >> 24)};
  DWORD written = 0;
  WriteFile(lockFileHandle, bytes, sizeof bytes, &written, nullptr);  // the content is informative only
  return true;
}

void buildWaveMPRemoveLockFile(const char* folder) {
  char path[kLockPathBytes];
  const bool pathFits = buildLockFilePath(folder, path, sizeof path);
  if (lockFileHandle != INVALID_HANDLE_VALUE) {
    CloseHandle(lockFileHandle);
    lockFileHandle = INVALID_HANDLE_VALUE;
  }
  if (pathFits) DeleteFileA(path);
}
