#include "setup/common/tree_removal.h"

namespace {

void removeContent(TreeFileSystem& fileSystem, TreeFileSystem::Folder folder) {
  for (const TreeFileSystem::Entry& entry : fileSystem.list(folder)) {
    // Looked at again when opened: a folder swapped for a link after the listing is not entered,
    // and loses its name as a link does.
    TreeFileSystem::Folder inner;
    if (entry.kind == TreeFileSystem::Kind::Folder && fileSystem.openFolder(folder, entry.name, &inner)) {
      removeContent(fileSystem, inner);
      fileSystem.close(inner);
    }
    fileSystem.removeEntry(folder, entry.name);
  }
}

}  // namespace

void removeTree(TreeFileSystem& fileSystem, const std::string& folder) {
  TreeFileSystem::Folder top;
  switch (fileSystem.openTop(folder, &top)) {
    case TreeFileSystem::Kind::Link:
      fileSystem.removeTop(folder);
      return;
    case TreeFileSystem::Kind::File:
      return;
    case TreeFileSystem::Kind::Folder:
      break;
  }
  removeContent(fileSystem, top);
  fileSystem.close(top);
  fileSystem.removeTop(folder);
}
