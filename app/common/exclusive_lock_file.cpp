#include "app/common/exclusive_lock_file.h"

#include <cstdint>

#include "engine/core/shared_file_win32.h"

namespace {

HANDLE withProcessId(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return file;
  const uint32_t processId = GetCurrentProcessId();
  const uint8_t bytes[4] = {static_cast<uint8_t>(processId), static_cast<uint8_t>(processId >> 8),
                            static_cast<uint8_t>(processId >> 16), static_cast<uint8_t>(processId >> 24)};
  DWORD written = 0;
  WriteFile(file, bytes, sizeof bytes, &written, nullptr);  // the content is informative only
  return file;
}

}  // namespace

HANDLE createExclusiveLockFile(const char* path) {
  // A lock still held cannot be removed, and the exclusive creation then fails.
  return withProcessId(createFreshFileHandle(path, GENERIC_WRITE, 0));
}

HANDLE createExclusiveLockFile(const SharedFolder& folder, const char* name) {
  return withProcessId(folder.createFreshFile(name, GENERIC_WRITE, 0));
}
