#include "setup/common/win32_tree_file_system.h"

#include <windows.h>

std::vector<TreeFileSystem::Entry> Win32TreeFileSystem::list(const std::string& folder) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const DWORD attributes = found.dwFileAttributes;
    const Kind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Kind::Link
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Kind::Folder
                                                                      : Kind::File;
    entries.push_back({name, kind});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return entries;
}

void Win32TreeFileSystem::removeFile(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file goes too
  DeleteFileA(path.c_str());
}

void Win32TreeFileSystem::removeEmptyFolder(const std::string& path) {
  RemoveDirectoryA(path.c_str());
}

void Win32TreeFileSystem::removeLink(const std::string& path) {
  // A link that stands for a folder is removed as a folder (the link, not its target); one
  // that stands for a file as a file.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryA(path.c_str());
  } else {
    DeleteFileA(path.c_str());
  }
}
