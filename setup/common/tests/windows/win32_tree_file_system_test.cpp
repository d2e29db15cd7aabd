// The tree removal's Win32 binding holds the folders the walk is in: while held a folder cannot
// be renamed away (and a link put in its place), and what is not a folder is never held. A file
// is changed and removed through one handle of its own, never through its name a second time.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "setup/common/win32_tree_file_system.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(Win32TreeFileSystemTest, AHeldFolderCannotBeRenamedUntilClosed) {
  TempDir root;
  const std::string top = (root.path() / "Talvenor").string();
  const std::string folder = top + "\\recordings";
  fs::create_directories(folder);
  std::ofstream(root.path() / "file.raw") << "x";

  Win32TreeFileSystem fileSystem;
  TreeFileSystem::Folder held;
  EXPECT_EQ(fileSystem.openTop((root.path() / "file.raw").string(), &held), TreeFileSystem::Kind::File);
  EXPECT_EQ(fileSystem.openTop((root.path() / "gone").string(), &held), TreeFileSystem::Kind::File);
  TreeFileSystem::Folder heldTop;
  ASSERT_EQ(fileSystem.openTop(top, &heldTop), TreeFileSystem::Kind::Folder);
  TreeFileSystem::Folder inner;
  EXPECT_FALSE(fileSystem.openFolder(heldTop, "missing", &inner));
  ASSERT_TRUE(fileSystem.openFolder(heldTop, "recordings", &inner));
  EXPECT_FALSE(MoveFileA(folder.c_str(), (top + "\\away").c_str()));
  fileSystem.close(inner);
  EXPECT_TRUE(MoveFileA(folder.c_str(), (top + "\\away").c_str()));
  EXPECT_FALSE(MoveFileA(top.c_str(), (root.path() / "away").string().c_str()));
  fileSystem.close(heldTop);
  EXPECT_TRUE(MoveFileA(top.c_str(), (root.path() / "away").string().c_str()));
}

// Wine's file links are not seen as links, so what shows that the attributes and the removal go
// through one handle is a file that cannot be removed: it keeps its attributes too. A file with
// a second name loses only the one removed, and the file keeps its attributes.
TEST(Win32TreeFileSystemTest, AFileIsChangedOnlyThroughTheHandleThatRemovesIt) {
  TempDir root;
  const std::string loose = (root.path() / "loose.raw").string();
  const std::string held = (root.path() / "held.raw").string();
  const std::string linked = (root.path() / "linked.raw").string();
  const std::string secondName = (root.path() / "second-name.raw").string();
  for (const std::string& file : {loose, held, linked}) {
    std::ofstream(file) << "x";
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  ASSERT_TRUE(CreateHardLinkA(secondName.c_str(), linked.c_str(), nullptr));
  // Open elsewhere without delete sharing: it cannot be removed now.
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  Win32TreeFileSystem fileSystem;
  TreeFileSystem::Folder folder;
  ASSERT_EQ(fileSystem.openTop(root.path().string(), &folder), TreeFileSystem::Kind::Folder);
  for (const char* name : {"loose.raw", "held.raw", "linked.raw"}) fileSystem.removeEntry(folder, name);
  fileSystem.close(folder);
  EXPECT_FALSE(fs::exists(loose)) << "a read-only file goes too";
  EXPECT_TRUE(fs::exists(held));
  EXPECT_NE(GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "not changed when it cannot be removed";
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_NE(GetFileAttributesA(secondName.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "the other name's file changed";
  CloseHandle(holder);
  for (const std::string& file : {held, secondName}) {
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(file.c_str());
  }
}

}  // namespace
