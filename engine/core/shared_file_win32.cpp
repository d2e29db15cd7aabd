#include "shared_file.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstring>

#include "shared_file_win32.h"

namespace {

// fopen shares a file's reading and writing with other openers; the shared-folder files do too
// (the recording scanner reads calls while they are written).
constexpr DWORD kStreamSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kNoLinkFollowing = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
// A missing log may be created by two programs at once: the loser opens the winner's file.
constexpr int kAppendAttempts = 3;

bool hasPlus(const char* mode) { return std::strchr(mode, '+') != nullptr; }

DWORD accessOf(const char* mode) { return GENERIC_WRITE | (hasPlus(mode) ? GENERIC_READ : 0); }

// Hands a handle over to a C stream opened as mode; the handle is closed when that fails.
std::FILE* streamOf(HANDLE file, const char* mode) {
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  int flags = hasPlus(mode) ? _O_RDWR : _O_WRONLY;
  if (mode[0] == 'a') flags |= _O_APPEND;
  flags |= std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (descriptor == -1) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) _close(descriptor);
  return stream;
}

// A plain file with one name, opened without following a link.
bool isPlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(file, &information)) return false;
  const DWORD notPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  return (information.dwFileAttributes & notPlain) == 0 && information.nNumberOfLinks == 1;
}

}  // namespace

HANDLE createFreshFileHandle(const char* path, DWORD access, DWORD share) {
  // Deleting a link removes the link's name, never its target.
  DeleteFileA(path);
  return CreateFileA(path, access, share, nullptr, CREATE_NEW, kNoLinkFollowing, nullptr);
}

std::FILE* createFreshFile(const char* path, const char* mode) {
  return streamOf(createFreshFileHandle(path, accessOf(mode), kStreamSharing), mode);
}

std::FILE* openFileForAppend(const char* path, const char* mode) {
  const DWORD access = accessOf(mode);
  for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
    HANDLE file = CreateFileA(path, access, kStreamSharing, nullptr, OPEN_EXISTING, kNoLinkFollowing, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (isPlainFile(file)) return streamOf(file, mode);
      CloseHandle(file);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      return nullptr;
    }
    file = createFreshFileHandle(path, access, kStreamSharing);
    if (file != INVALID_HANDLE_VALUE) return streamOf(file, mode);
    if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}
