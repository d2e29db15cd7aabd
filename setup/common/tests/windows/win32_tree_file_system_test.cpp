// The tree removal's Win32 binding holds the folder the walk is in: while held it cannot be
// renamed away (and a link put in its place), and what is not a folder is never held.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "setup/common/win32_tree_file_system.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(Win32TreeFileSystemTest, AHeldFolderCannotBeRenamedUntilReleased) {
  TempDir root;
  const std::string folder = (root.path() / "recordings").string();
  const std::string away = (root.path() / "away").string();
  fs::create_directories(folder);
  std::ofstream(root.path() / "file.raw") << "x";

  Win32TreeFileSystem fileSystem;
  EXPECT_EQ(fileSystem.holdFolder((root.path() / "file.raw").string()), TreeFileSystem::Kind::File);
  EXPECT_EQ(fileSystem.holdFolder((root.path() / "gone").string()), TreeFileSystem::Kind::File);
  ASSERT_EQ(fileSystem.holdFolder(folder), TreeFileSystem::Kind::Folder);
  EXPECT_FALSE(MoveFileA(folder.c_str(), away.c_str()));
  fileSystem.releaseFolder(folder);
  EXPECT_TRUE(MoveFileA(folder.c_str(), away.c_str()));
}

}  // namespace
