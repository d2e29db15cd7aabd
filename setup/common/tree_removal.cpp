#include "setup/common/tree_removal.h"

void removeTree(TreeFileSystem& fileSystem, const std::string& folder) {
  // Looked at again from the open folder, not taken from the parent's listing.
  switch (fileSystem.holdFolder(folder)) {
    case TreeFileSystem::Kind::Link:
      fileSystem.removeLink(folder);
      return;
    case TreeFileSystem::Kind::File:
      return;
    case TreeFileSystem::Kind::Folder:
      break;
  }
  for (const TreeFileSystem::Entry& entry : fileSystem.list(folder)) {
    const std::string path = folder + fileSystem.separator() + entry.name;
    switch (entry.kind) {
      case TreeFileSystem::Kind::Folder:
        removeTree(fileSystem, path);
        break;
      case TreeFileSystem::Kind::Link:
        fileSystem.removeLink(path);
        break;
      case TreeFileSystem::Kind::File:
        fileSystem.removeFile(path);
        break;
    }
  }
  fileSystem.releaseFolder(folder);
  fileSystem.removeEmptyFolder(folder);
}
