// The tree removal's file-system calls bound to Win32. A reparse point (symbolic link or
// junction) is reported as a link and never entered.
#pragma once

#include "setup/common/tree_removal.h"

class Win32TreeFileSystem : public TreeFileSystem {
 public:
  std::vector<Entry> list(const std::string& folder) override;
  void removeFile(const std::string& path) override;
  void removeEmptyFolder(const std::string& path) override;
  void removeLink(const std::string& path) override;
  char separator() const override { return '\\'; }
};
