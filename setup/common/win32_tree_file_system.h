// The tree removal's file-system calls bound to Win32. A reparse point (symbolic link or
// junction) is reported as a link and never entered. A held folder is open without delete
// sharing, which keeps it from being renamed, deleted or replaced while the walk is inside it.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "setup/common/tree_removal.h"

class Win32TreeFileSystem : public TreeFileSystem {
 public:
  ~Win32TreeFileSystem() override;
  Kind holdFolder(const std::string& path) override;
  void releaseFolder(const std::string& path) override;
  std::vector<Entry> list(const std::string& folder) override;
  void removeFile(const std::string& path) override;
  void removeEmptyFolder(const std::string& path) override;
  void removeLink(const std::string& path) override;
  char separator() const override { return '\\'; }

 private:
  std::vector<std::pair<std::string, HANDLE>> held_;
};
