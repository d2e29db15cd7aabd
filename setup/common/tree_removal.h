// Deleting a folder with everything in it through the file system itself. A link (a symbolic
// link or a junction) met inside the tree is removed as a link: what it points to is never
// entered, so nothing outside the tree is deleted.
#pragma once

#include <string>
#include <vector>

// The file-system calls the removal makes; the Windows programs bind them to Win32, the native
// tests to the standard library.
class TreeFileSystem {
 public:
  enum class Kind { File, Folder, Link };
  struct Entry {
    std::string name;
    Kind kind;
  };
  virtual ~TreeFileSystem() = default;
  // The entries of a folder, without "." and "..".
  virtual std::vector<Entry> list(const std::string& folder) = 0;
  virtual void removeFile(const std::string& path) = 0;
  virtual void removeEmptyFolder(const std::string& path) = 0;
  // Removes the link itself, whether it stands for a file or a folder.
  virtual void removeLink(const std::string& path) = 0;
  virtual char separator() const = 0;
};

// Removes folder and its content, depth first; failures are passed over.
void removeTree(TreeFileSystem& fileSystem, const std::string& folder);
