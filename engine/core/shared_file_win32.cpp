/*
 * Windows versions of the shared-file calls. Each call splits its path into a folder and a final
 * name with openFolderOf, opens that folder with checks, then hands the name to the matching
 * SharedFolder operation. Once the home directory is set, folders below the install folder are
 * checked one level at a time; otherwise only the file's own folder is checked. If the folder does
 * not open, the call returns null, INVALID_HANDLE_VALUE or false. The SharedFolder closes its
 * handle when it goes out of scope.
 */
#include "shared_file.h"

#include <cstring>

#include "glob.h"
#include "shared_file_win32.h"

namespace {

// The install folder, which only administrators can change: the parent of the bin folder.
std::string installFolder() {
  // Before the home directory is set there is no install folder, so openFolderOf checks only the
  // file's own folder.
  if (homeDirectory[0] == '\0') return std::string();
  // homeDirectory ends in a separator, as the "<home>../log/errLog" path shows, so "C:\app\bin\"
  // becomes "C:\app\bin\..", which openBelow resolves to "C:\app".
  return std::string(homeDirectory) + "..";
}

}  // namespace

SharedFolder openFolderOf(const char* path, std::string* name) {
  const char* back = std::strrchr(path, '\\');
  const char* forward = std::strrchr(path, '/');
  // The later of the two kinds of separator marks the split between the folder and the name.
  const char* separator = back > forward ? back : forward;
  // A path that ends in a separator names a folder, not a file, so it is refused with
  // ERROR_INVALID_NAME.
  if (separator != nullptr && separator[1] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return SharedFolder();
  }
  // A bare name is in the current folder.
  *name = separator != nullptr ? separator + 1 : path;
  // The folder keeps its trailing separator, so "a\b\c.txt" gives the folder "a\b\" and the name
  // "c.txt".
  const std::string folder = separator != nullptr ? std::string(path, static_cast<size_t>(separator - path) + 1) : ".";
  const std::string top = installFolder();
  // With an install folder, a path outside it still falls back inside openBelow to checking only
  // its own folder.
  return top.empty() ? SharedFolder::open(folder.c_str()) : SharedFolder::openBelow(top.c_str(), folder.c_str());
}

HANDLE createFreshFileHandle(const char* path, DWORD access, DWORD share) {
  std::string name;
  const SharedFolder folder = openFolderOf(path, &name);
  return folder.isOpen() ? folder.createFreshFile(name.c_str(), access, share) : INVALID_HANDLE_VALUE;
}

std::FILE* createFreshFile(const char* path, const char* mode) {
  std::string name;
  const SharedFolder folder = openFolderOf(path, &name);
  return folder.isOpen() ? folder.createFreshStream(name.c_str(), mode) : nullptr;
}

std::FILE* openFileForAppend(const char* path, const char* mode) {
  std::string name;
  const SharedFolder folder = openFolderOf(path, &name);
  return folder.isOpen() ? folder.openForAppend(name.c_str(), mode) : nullptr;
}

std::FILE* openFileForReading(const char* path, const char* mode) {
  std::string name;
  const SharedFolder folder = openFolderOf(path, &name);
  return folder.isOpen() ? folder.openRead(name.c_str(), mode) : nullptr;
}

std::FILE* openPlainFileForReading(const char* path, const char* mode) {
  std::string name;
  const SharedFolder folder = openFolderOf(path, &name);
  return folder.isOpen() ? folder.openPlainRead(name.c_str(), mode) : nullptr;
}

bool removeSharedFile(const char* path) {
  std::string name;
  const SharedFolder folder = openFolderOf(path, &name);
  return folder.isOpen() && folder.remove(name.c_str());
}

bool renameSharedFile(const char* from, const char* to, bool replace) {
  std::string fromName;
  std::string toName;
  const SharedFolder folder = openFolderOf(from, &fromName);
  const SharedFolder target = openFolderOf(to, &toName);
  if (!folder.isOpen() || !target.isOpen()) return false;
  // A folder's identity is its volume serial number plus its file index, so two spellings of the
  // same folder's path still match.
  BY_HANDLE_FILE_INFORMATION one;
  BY_HANDLE_FILE_INFORMATION other;
  // Both names must be in the one folder; the rename is made inside the first handle.
  if (!GetFileInformationByHandle(folder.handle(), &one) || !GetFileInformationByHandle(target.handle(), &other) ||
      one.dwVolumeSerialNumber != other.dwVolumeSerialNumber || one.nFileIndexHigh != other.nFileIndexHigh ||
      one.nFileIndexLow != other.nFileIndexLow) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return false;
  }
  // The target name is resolved in the first folder's handle, which the check above has shown to
  // be the second folder too.
  return folder.rename(fromName.c_str(), toName.c_str(), replace);
}
