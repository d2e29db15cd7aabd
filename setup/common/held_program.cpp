/*
 * Holds a program file open for reading with only read sharing, checks through that one handle
 * that it is a plain file with a single name and restricted writers, and copies its bytes from
 * that same handle.
 */
#include "setup/common/held_program.h"

#include <vector>

#include "setup/common/trusted_folder.h"

namespace {

constexpr DWORD kCopyBlockBytes = 64 * 1024;

bool writeAll(HANDLE file, const char* data, DWORD size) {
  DWORD written = 0;
  // WriteFile may report success with fewer bytes written, which also counts as failure.
  return WriteFile(file, data, size, &written, nullptr) && written == size;
}

}  // namespace

HeldProgram::HeldProgram(const char* path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, which isTrusted then
  // rejects by its attribute.
  handle_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HeldProgram::HeldProgram(const SharedFolder& folder, const char* name)
    : handle_(folder.openFile(name, GENERIC_READ, FILE_SHARE_READ)) {}

HeldProgram::~HeldProgram() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool HeldProgram::isTrusted() const {
  BY_HANDLE_FILE_INFORMATION information;
  if (handle_ == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle_, &information)) return false;
  const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return (information.dwFileAttributes & notPlain) == 0 && information.nNumberOfLinks == 1 &&
         onlyTrustedCanWriteTo(handle_, GuardedObject::File);
}

bool HeldProgram::copyTo(const char* target, SECURITY_ATTRIBUTES* security) const {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER start = {};
  // The handle's position is shared by every read through it, so each copy starts again from the
  // beginning.
  if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) return false;
  HANDLE copy = CreateFileA(target, GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return false;
  std::vector<char> block(kCopyBlockBytes);
  bool copied = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle_, block.data(), kCopyBlockBytes, &read, nullptr)) {
      copied = false;
      break;
    }
    if (read == 0) break;
    if (!writeAll(copy, block.data(), read)) {
      copied = false;
      break;
    }
  }
  CloseHandle(copy);
  if (!copied) DeleteFileA(target);
  return copied;
}
