#include "setup/common/win32_tree_file_system.h"

#include <utility>

namespace {

constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TreeFileSystem::Kind kindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return TreeFileSystem::Kind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TreeFileSystem::Kind::Folder : TreeFileSystem::Kind::File;
}

bool setAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic = {};  // times of zero stay as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Removes the file open as file (with DELETE and FILE_WRITE_ATTRIBUTES access) through that
// handle. A read-only file loses that attribute for the removal and gets it back once its removal
// is set: a file that stays (one with other names, or one that cannot be removed) keeps it.
void removeThrough(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return;
  const DWORD attributes = information.dwFileAttributes;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !setAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY)) return;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  if (readOnly) setAttributes(file, attributes);
}

}  // namespace

TreeFileSystem::Folder Win32TreeFileSystem::hold(SharedFolder folder) {
  const Folder id = next_++;
  held_.emplace(id, std::move(folder));
  return id;
}

TreeFileSystem::Kind Win32TreeFileSystem::openTop(const std::string& path, Folder* folder) {
  SharedFolder top = SharedFolder::open(path.c_str());
  if (top.isOpen()) {
    *folder = hold(std::move(top));
    return Kind::Folder;
  }
  // Not entered; a link that cannot be opened is still removed as a link.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && kindOf(attributes) == Kind::Link ? Kind::Link : Kind::File;
}

void Win32TreeFileSystem::removeTop(const std::string& path) {
  // The top's parent is trusted, so its path names it. A link standing for a folder is removed as
  // a folder (the link, not its target); one standing for a file as a file.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryA(path.c_str());
  } else {
    DeleteFileA(path.c_str());
  }
}

std::vector<TreeFileSystem::Entry> Win32TreeFileSystem::list(Folder folder) {
  std::vector<Entry> entries;
  for (const SharedFolder::Entry& entry : held_.at(folder).list()) {
    entries.push_back({entry.name, kindOf(entry.attributes)});
  }
  return entries;
}

bool Win32TreeFileSystem::openFolder(Folder parent, const std::string& name, Folder* folder) {
  SharedFolder inner = held_.at(parent).openFolder(name.c_str());
  if (!inner.isOpen()) return false;
  *folder = hold(std::move(inner));
  return true;
}

void Win32TreeFileSystem::removeEntry(Folder folder, const std::string& name) {
  const SharedFolder& parent = held_.at(folder);
  // A file is changed and removed through this one handle; anything that is not a file (a folder,
  // or a link standing for one) goes as SharedFolder removes it, a link by its name only.
  HANDLE file = parent.openFile(name.c_str(), DELETE | FILE_WRITE_ATTRIBUTES, kAnySharing);
  if (file == INVALID_HANDLE_VALUE) {
    parent.remove(name.c_str());
    return;
  }
  removeThrough(file);
  CloseHandle(file);
}

void Win32TreeFileSystem::close(Folder folder) { held_.erase(folder); }
