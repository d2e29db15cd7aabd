// A shared folder is worked in through one checked handle: names are single entries of it, a
// rename never moves a file into a folder, and the folder's content is listed from the handle.
// A folder that another user turned into a link (under Wine a Unix symbolic link stands in for a
// mount point) is never entered, whether it was a link before the folder was opened or became
// one while it was held.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/glob.h"
#include "engine/core/shared_file.h"
#include "engine/core/shared_folder_win32.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unix_links/unix_links.h"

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

// An install folder with "log" and "recordings\calls", and an outside folder of another user's
// with files under the names the programs use. Links the test made are removed before the
// temp folder goes.
struct LinkedTree {
  TempDir temp;
  fs::path top = temp.path() / "install";
  fs::path outside = temp.path() / "outside";
  std::vector<fs::path> links;

  LinkedTree() {
    fs::create_directories(top / "log");
    fs::create_directories(top / "recordings" / "calls");
    fs::create_directories(outside / "calls");
    fs::create_directories(outside / "empty");
    for (const char* name : {"errLog", "errLog.old", "c_1.mic", "calls\\c_1.mic"}) {
      std::ofstream(outside / name) << "another user's " << name;
    }
  }
  ~LinkedTree() {
    for (const fs::path& link : links) EXPECT_TRUE(removeFolderLink(link.string()));
  }
  bool link(const fs::path& folder, const fs::path& target) {
    links.push_back(folder);
    return linkFolderTo(folder.string(), target.string());
  }
  void expectOutsideUntouched() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      const fs::path relative = fs::relative(entry.path(), outside);
      names.push_back(relative.string());
      if (entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path()), "another user's " + relative.string());
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c_1.mic", "calls", "calls\\c_1.mic", "empty", "errLog", "errLog.old"}));
  }
};

TEST(SharedFolderTest, AFolderThatIsALinkIsNeverEntered) {
  struct Case {
    const char* linked;  // below the install folder
    const char* folder;  // where the program works
  };
  const Case cases[] = {{"log", "log"}, {"recordings", "recordings\\calls"}, {"recordings\\calls", "recordings\\calls"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    LinkedTree tree;
    ASSERT_TRUE(tree.link(tree.top / c.linked, tree.outside));
    const fs::path folder = tree.top / c.folder;

    const SharedFolder below = SharedFolder::openBelow(tree.top.string().c_str(), folder.string().c_str());
    EXPECT_FALSE(below.isOpen());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
    if (std::string(c.linked) == c.folder) {
      EXPECT_FALSE(SharedFolder::open(folder.string().c_str()).isOpen());
    }

    // The path forms, with the install folder as the bin folder's parent.
    std::strcpy(homeDirectory, (tree.top / "bin\\").string().c_str());
    for (const char* name : {"errLog", "c_1.mic"}) {
      const std::string path = (folder / name).string();
      EXPECT_EQ(openFileForAppend(path.c_str(), "a"), nullptr);
      EXPECT_EQ(createFreshFile(path.c_str(), "wb"), nullptr);
      EXPECT_EQ(openFileForReading(path.c_str(), "rb"), nullptr);
      EXPECT_FALSE(removeSharedFile(path.c_str()));
      EXPECT_FALSE(renameSharedFile(path.c_str(), (folder / "errLog.old").string().c_str(), true));
    }
    homeDirectory[0] = '\0';
    tree.expectOutsideUntouched();
  }
}

TEST(SharedFolderTest, AHeldFolderTurnedIntoALinkKeepsItsWorkInTheFolderItWas) {
  LinkedTree tree;
  const fs::path log = tree.top / "log";
  std::ofstream(log / "errLog") << "shared log";
  const SharedFolder held = SharedFolder::open(log.string().c_str());
  ASSERT_TRUE(held.isOpen());
  {
    // The swap is made as the next entry of the folder is opened.
    FolderSwap swap(log.string(), tree.outside.string(), SwapTrigger::OpenHeld);
    ASSERT_TRUE(swap.started());
    std::FILE* append = held.openForAppend("errLog", "a");
    ASSERT_TRUE(swap.swapped(5000));
    ASSERT_NE(append, nullptr);
    std::fputs(", one line", append);
    std::fclose(append);
  }
  tree.links.push_back(log);
  std::FILE* fresh = held.createFreshStream("errLog.old", "wb");
  ASSERT_NE(fresh, nullptr);
  std::fclose(fresh);
  EXPECT_EQ(held.openRead("c_1.mic", "rb"), nullptr);
  held.remove("errLog.old");

  const fs::path away = tree.top / "log.away";
  EXPECT_EQ(readFile(away / "errLog"), "shared log, one line");
  tree.expectOutsideUntouched();
}

TEST(SharedFolderTest, ALinkToAFolderIsNotRemovedThroughWhatItPointsTo) {
  LinkedTree tree;
  const fs::path recordings = tree.top / "recordings";
  // Wine removes an empty folder when asked to remove a link to it.
  ASSERT_TRUE(tree.link(recordings / "calls", tree.outside / "empty"));
  const SharedFolder folder = SharedFolder::open(recordings.string().c_str());
  ASSERT_TRUE(folder.isOpen());
  EXPECT_NE(folder.attributesOf("calls") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  // Under Wine the link cannot be removed without its target, so it stays; on Windows only the
  // mount point's name goes.
  folder.remove("calls");
  EXPECT_FALSE(folder.openFolder("calls").isOpen());
  EXPECT_FALSE(folder.createFolder("calls").isOpen());
  tree.expectOutsideUntouched();
}

}  // namespace
