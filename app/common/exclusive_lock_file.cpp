#include "app/common/exclusive_lock_file.h"

#include <cstdint>

HANDLE createExclusiveLockFile(const char* path) {
  // Removing a link removes the name only; a lock still held cannot be removed, and the
  // exclusive creation below then fails.
  DeleteFileA(path);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  const uint32_t processId = GetCurrentProcessId();
  const uint8_t bytes[4] = {static_cast<uint8_t>(processId), static_cast<uint8_t>(processId >> 8),
                            static_cast<uint8_t>(processId >> 16), static_cast<uint8_t>(processId >> 24)};
  DWORD written = 0;
  WriteFile(file, bytes, sizeof bytes, &written, nullptr);  // the content is informative only
  return file;
}
