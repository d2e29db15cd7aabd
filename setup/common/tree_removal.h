// Deleting a folder with everything in it through the file system itself. Every folder below the
// top is entered only through a handle opened on it relative to its held parent, without
// following a link, and every entry is removed relative to the folder that holds it: a folder that
// a user empties and turns into a link while the walk is inside it, or one swapped for a link
// after it was listed, never leads the walk out of the tree. A link at any level is removed as a
// name (where the system allows it) and never entered, so nothing it points to is deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file-system calls the removal makes; the Windows programs bind them to Win32, the native
// tests to POSIX calls relative to folder descriptors.
class TreeFileSystem {
 public:
  enum class Kind { File, Folder, Link };
  struct Entry {
    std::string name;
    Kind kind;
  };
  // A folder the binding holds open from openTop or openFolder until close.
  using Folder = std::intptr_t;

  virtual ~TreeFileSystem() = default;
  // Opens the top folder at path (its parent is trusted) without following a link. Folder with
  // *folder held; Link when path is a link; File for anything else, a path that is gone included.
  virtual Kind openTop(const std::string& path, Folder* folder) = 0;
  // Removes the top at path, an emptied folder or a link, by its path.
  virtual void removeTop(const std::string& path) = 0;
  // The entries of a held folder, without "." and "..", as listed there.
  virtual std::vector<Entry> list(Folder folder) = 0;
  // Opens the entry name of parent as a folder, relative to parent and without following a link;
  // false when it is not a real folder (a link included), with nothing held.
  virtual bool openFolder(Folder parent, const std::string& name, Folder* folder) = 0;
  // Removes the entry name of folder relative to it: a file (a read-only one too; a file with
  // other names loses only this one), an empty folder, or a link (its name only).
  virtual void removeEntry(Folder folder, const std::string& name) = 0;
  virtual void close(Folder folder) = 0;
};

// Removes folder and its content, depth first; failures are passed over.
void removeTree(TreeFileSystem& fileSystem, const std::string& folder);
