#include "setup/common/tree_removal.h"

void removeTree(TreeFileSystem& fileSystem, const std::string& folder) {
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
  fileSystem.removeEmptyFolder(folder);
}
