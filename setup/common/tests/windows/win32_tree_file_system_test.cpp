// The tree removal's Win32 binding holds the folder the walk is in: while held it cannot be
// renamed away (and a link put in its place), and what is not a folder is never held. A file is
// changed and removed through one handle of its own, never through its name a second time.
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

// Wine makes no symbolic links, so the link swapped in after the listing cannot be shown here;
// what shows that the attributes and the removal go through one handle is a file that cannot be
// removed: it keeps its attributes too.
TEST(Win32TreeFileSystemTest, AFileIsChangedOnlyThroughTheHandleThatRemovesIt) {
  TempDir root;
  const std::string loose = (root.path() / "loose.raw").string();
  const std::string held = (root.path() / "held.raw").string();
  for (const std::string& file : {loose, held}) {
    std::ofstream(file) << "x";
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  // Open elsewhere without delete sharing: it cannot be removed now.
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  Win32TreeFileSystem fileSystem;
  fileSystem.removeFile(loose);
  fileSystem.removeFile(held);
  EXPECT_FALSE(fs::exists(loose)) << "a read-only file goes too";
  EXPECT_TRUE(fs::exists(held));
  EXPECT_NE(GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "not changed when it cannot be removed";
  CloseHandle(holder);
  SetFileAttributesA(held.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
