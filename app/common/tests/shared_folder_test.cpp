// A shared folder is worked in through one checked handle: names are single entries of it, a
// rename never moves a file into a folder, and the folder's content is listed from the handle.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/shared_folder_win32.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const SharedFolder& folder) {
  std::vector<std::string> names;
  for (const SharedFolder::Entry& entry : folder.list()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SharedFolderTest, OnlySingleEntryNamesAreTaken) {
  TempDir dir;
  fs::create_directories(dir.path() / "log" / "inner");
  std::ofstream(dir.path() / "outside.txt") << "outside";
  const SharedFolder log = SharedFolder::open((dir.path() / "log").string().c_str());
  ASSERT_TRUE(log.isOpen());
  for (const char* name : {"..\\outside.txt", "inner\\..\\..\\outside.txt", "..", ".", "", "C:\\outside.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(log.openRead(name, "rb"), nullptr);
    EXPECT_FALSE(log.remove(name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  }
  EXPECT_EQ(readFile(dir.path() / "outside.txt"), "outside");
}

TEST(SharedFolderTest, ARenameNeverMovesAFileIntoAFolderUnderTheNewName) {
  TempDir dir;
  const fs::path log = dir.path() / "log";
  fs::create_directories(log / "errLog.old");
  std::ofstream(log / "errLog") << "shared log";
  const SharedFolder folder = SharedFolder::open(log.string().c_str());
  ASSERT_TRUE(folder.isOpen());

  EXPECT_FALSE(folder.rename("errLog", "errLog.old", true));
  EXPECT_EQ(readFile(log / "errLog"), "shared log");
  EXPECT_TRUE(fs::is_empty(log / "errLog.old"));

  EXPECT_TRUE(folder.rename("errLog", "errLog.older", true));
  EXPECT_EQ(readFile(log / "errLog.older"), "shared log");
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"errLog.old", "errLog.older"}));
}

TEST(SharedFolderTest, FoldersBelowTheTrustedTopAreEachOpenedThroughTheOneAbove) {
  TempDir dir;
  const fs::path top = dir.path() / "install";
  fs::create_directories(top / "recordings" / "calls");
  std::ofstream(top / "audio") << "a file under a folder's name";
  struct Case {
    const char* below;
    bool opens;
  };
  const Case cases[] = {{"recordings\\calls", true}, {"recordings", true}, {"audio", false},
                        {"missing\\calls", false}, {"recordings\\calls\\..\\calls", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.below);
    const std::string path = (top / c.below).string();
    EXPECT_EQ(SharedFolder::openBelow(top.string().c_str(), path.c_str()).isOpen(), c.opens);
  }
  const SharedFolder calls =
      SharedFolder::openBelow(top.string().c_str(), (top / "recordings" / "calls").string().c_str());
  std::FILE* call = calls.createFreshStream("c_1.mic", "wb");
  ASSERT_NE(call, nullptr);
  std::fputs("call", call);
  std::fclose(call);
  EXPECT_EQ(readFile(top / "recordings" / "calls" / "c_1.mic"), "call");
}

}  // namespace
