// A program file held from its check to its copy: while held no one can write, rename, replace
// or delete it, so the copy holds what was checked. Wine gives every file the running user as
// owner, so the owner rule passes here; it is shown on descriptors in trusted_folder_test.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "setup/common/held_program.h"
#include "testsupport/temp_dir.h"

namespace {

void write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(HeldProgramTest, WhileHeldItCannotBeChangedAndTheCopyIsWhatWasChecked) {
  TempDir root;
  const std::string program = (root.path() / "Talvenor_Oru_Uninstall.exe").string();
  const std::string other = (root.path() / "other.exe").string();
  const std::string copy = (root.path() / "copy.exe").string();
  // More than one block of the copy, so that the whole file is read through the handle.
  const std::string genuine = std::string(100000, 'g') + "end";
  write(program, genuine);
  write(other, "a user's program");

  const HeldProgram held(program.c_str());
  ASSERT_TRUE(held.isTrusted());
  EXPECT_FALSE(MoveFileA(program.c_str(), (root.path() / "away.exe").string().c_str())) << "renamed";
  EXPECT_FALSE(MoveFileExA(other.c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";
  EXPECT_FALSE(DeleteFileA(program.c_str())) << "deleted";
  HANDLE writer = CreateFileA(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  ASSERT_TRUE(held.copyTo(copy.c_str(), nullptr));
  EXPECT_EQ(readFile(copy), genuine);
  // The copy is a new file: a file already standing at the target is neither used nor changed.
  write(copy, "planted");
  EXPECT_FALSE(held.copyTo(copy.c_str(), nullptr));
  EXPECT_EQ(readFile(copy), "planted");
}

TEST(HeldProgramTest, OnlyAPlainFileWithOneNamePasses) {
  TempDir root;
  const std::string program = (root.path() / "program.exe").string();
  const std::string link = (root.path() / "Talvenor_Oru_Instdrv.exe").string();
  write(program, "a program");
  ASSERT_TRUE(CreateHardLinkA(link.c_str(), program.c_str(), nullptr));
  // A second name may lie wherever a user may make one, to a program that is not this system's.
  EXPECT_FALSE(HeldProgram(link.c_str()).isTrusted()) << "hard link";
  EXPECT_FALSE(HeldProgram(program.c_str()).isTrusted()) << "the linked file's first name";
  ASSERT_TRUE(DeleteFileA(link.c_str()));
  EXPECT_TRUE(HeldProgram(program.c_str()).isTrusted()) << "one name again";

  EXPECT_FALSE(HeldProgram(root.path().string().c_str()).isTrusted()) << "a folder";
  EXPECT_FALSE(HeldProgram(link.c_str()).isTrusted()) << "missing";
  EXPECT_FALSE(HeldProgram(link.c_str()).copyTo((root.path() / "copy.exe").string().c_str(), nullptr));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "copy.exe"));
}

}  // namespace
