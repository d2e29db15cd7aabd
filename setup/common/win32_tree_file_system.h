// The tree removal's file-system calls bound to Win32 through SharedFolder: each folder below the
// top is opened relative to its held parent and checked to be a real folder (never a reparse
// point), held while the walk is inside it, and every entry is removed through a handle of its
// own opened relative to the held folder.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/shared_folder_win32.h"
#include "setup/common/tree_removal.h"

class Win32TreeFileSystem : public TreeFileSystem {
 public:
  Kind openTop(const std::string& path, Folder* folder) override;
  void removeTop(const std::string& path) override;
  std::vector<Entry> list(Folder folder) override;
  bool openFolder(Folder parent, const std::string& name, Folder* folder) override;
  void removeEntry(Folder folder, const std::string& name) override;
  void close(Folder folder) override;

 private:
  Folder hold(SharedFolder folder);

  std::map<Folder, SharedFolder> held_;
  Folder next_ = 0;
};
