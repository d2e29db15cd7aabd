#include "setup/common/win32_tree_file_system.h"

namespace {

TreeFileSystem::Kind kindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return TreeFileSystem::Kind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TreeFileSystem::Kind::Folder : TreeFileSystem::Kind::File;
}

}  // namespace

Win32TreeFileSystem::~Win32TreeFileSystem() {
  for (const auto& [path, handle] : held_) CloseHandle(handle);
}

TreeFileSystem::Kind Win32TreeFileSystem::holdFolder(const std::string& path) {
  // The folder itself, not what a link there points to; its attributes come from this handle.
  HANDLE folder = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    // Not entered; a link that cannot be opened is still removed as a link.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && kindOf(attributes) == Kind::Link ? Kind::Link : Kind::File;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(folder, &information);
  const Kind kind = known ? kindOf(information.dwFileAttributes) : Kind::File;
  if (kind == Kind::Folder) {
    held_.emplace_back(path, folder);
  } else {
    CloseHandle(folder);
  }
  return kind;
}

void Win32TreeFileSystem::releaseFolder(const std::string& path) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first == path) {
      CloseHandle(it->second);
      held_.erase(it);
      return;
    }
  }
}

std::vector<TreeFileSystem::Entry> Win32TreeFileSystem::list(const std::string& folder) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    entries.push_back({name, kindOf(found.dwFileAttributes)});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return entries;
}

void Win32TreeFileSystem::removeFile(const std::string& path) {
  // The entry itself, not what a link put in its place after the listing points to: its
  // attributes are changed and it is removed through this one handle.
  HANDLE file = CreateFileA(path.c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO basic = {};  // times of zero stay as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // a read-only file goes too
  SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(file);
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
