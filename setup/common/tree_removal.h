// Deleting a folder with everything in it through the file system itself. A link (a symbolic
// link or a junction) is removed as a link, wherever it stands, the top folder included: what it
// points to is never entered, so nothing outside the tree is deleted. Each folder is held while
// the walk is inside it, so that a folder swapped for a link after it was listed is found to be
// a link when the walk comes to it, and the held path cannot be swapped meanwhile.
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
  // Opens the folder at path without following a link and holds it until releaseFolder, so that
  // it cannot be renamed or replaced meanwhile. Folder when it is held; Link when path is a link
  // (nothing held); File for anything else, a path that is gone included (nothing held).
  virtual Kind holdFolder(const std::string& path) = 0;
  virtual void releaseFolder(const std::string& path) = 0;
  // The entries of a held folder, without "." and "..".
  virtual std::vector<Entry> list(const std::string& folder) = 0;
  virtual void removeFile(const std::string& path) = 0;
  virtual void removeEmptyFolder(const std::string& path) = 0;
  // Removes the link itself, whether it stands for a file or a folder.
  virtual void removeLink(const std::string& path) = 0;
  virtual char separator() const = 0;
};

// Removes folder and its content, depth first; failures are passed over.
void removeTree(TreeFileSystem& fileSystem, const std::string& folder);
