// The folder links of the Wine tests: made at once, and made at the moment of a trigger event.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "testsupport/temp_dir.h"
#include "testsupport/unix_links/unix_links.h"

namespace {

// The attribute value Wine reports for a Unix symbolic link to a folder. The tests compare for
// equality, so any other attribute bit fails the check.
constexpr DWORD kFolderLink = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;

// An ASSERT in a void helper returns only from the helper; the test goes on.
void writeText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Any attributes, of a file or a folder, count as present.
bool present(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder with two files and a target folder with a file of its own, in a fresh temp folder.
// A link the test made at NAME is removed before the temp folder.
struct Tree {
  // Members are initialised in declaration order, so temp exists before the paths built from it.
  TempDir temp;
  std::string folder = temp.path().string() + "\\folder";
  std::string target = temp.path().string() + "\\target";
  std::string name = temp.path().string() + "\\name";

  Tree() {
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA(target.c_str(), nullptr);
    writeText(folder + "\\a.txt", "a");
    writeText(folder + "\\b.txt", "b");
    writeText(target + "\\t.txt", "target");
  }
  // Members are destroyed after this body, so the links go before TempDir removes the temp folder.
  ~Tree() {
    // folder becomes a link in the swap tests and name in the linkFolderTo tests.
    for (const std::string& link : {folder, name}) {
      if (GetFileAttributesA(link.c_str()) == kFolderLink) {
        EXPECT_TRUE(removeFolderLink(link));
      }
    }
  }
};

}  // namespace

TEST(UnixLinksTest, UnixPathOfNamesTheSameFolder) {
  Tree tree;
  const std::string unixFolder = unixPathOf(tree.folder);
  ASSERT_FALSE(unixFolder.empty());
  EXPECT_EQ(unixFolder.front(), '/');
  // The Unix path ends with the same last component as the Windows path.
  EXPECT_EQ(unixFolder.substr(unixFolder.rfind('/')), "/folder");
}

TEST(UnixLinksTest, LinkFolderToReplacesWhatIsThereWithALinkToTheTarget) {
  enum class Start { EmptyFolder, FolderWithContent, File, Missing };
  // Each start gets a fresh Tree, so the cases share no files.
  for (Start start : {Start::EmptyFolder, Start::FolderWithContent, Start::File, Start::Missing}) {
    SCOPED_TRACE(static_cast<int>(start));
    Tree tree;
    const std::string& name = tree.name;
    if (start == Start::EmptyFolder) CreateDirectoryA(name.c_str(), nullptr);
    if (start == Start::FolderWithContent) {
      CreateDirectoryA(name.c_str(), nullptr);
      writeText(name + "\\kept.txt", "kept");
    }
    if (start == Start::File) writeText(name, "file");

    ASSERT_TRUE(linkFolderTo(name, tree.target));
    EXPECT_EQ(GetFileAttributesA(name.c_str()), kFolderLink);
    EXPECT_EQ(readFile(name + "\\t.txt"), "target");
    // Only a folder with content is kept, as name.away; an empty folder or a file leaves nothing
    // beside the link.
    EXPECT_EQ(present(name + ".away\\kept.txt"), start == Start::FolderWithContent);
    EXPECT_EQ(present(name + ".away"), start == Start::FolderWithContent);
  }
}

TEST(UnixLinksTest, FolderSwapWaitsForItsTrigger) {
  Tree tree;
  {
    // The inner block ends with the swap's destructor, so the checks after it see a stopped agent.
    FolderSwap swap(tree.folder, tree.target, SwapTrigger::Remove);
    ASSERT_TRUE(swap.started());
    // Reading and creating entries are no removal.
    EXPECT_EQ(readFile(tree.folder + "\\a.txt"), "a");
    writeText(tree.folder + "\\c.txt", "c");
    // Neither the read nor the new file is a removal, so no done file appears within 200 ms.
    EXPECT_FALSE(swap.swapped(200));
  }
  // Still a plain folder after the stop, and the file written while it was watched is kept.
  EXPECT_EQ(GetFileAttributesA(tree.folder.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_TRUE(present(tree.folder + "\\c.txt"));
  // The stopped agent no longer watches: a removal now changes nothing.
  ASSERT_TRUE(DeleteFileA((tree.folder + "\\a.txt").c_str()));
  // Gives an agent that was still watching time to swap.
  Sleep(200);
  EXPECT_EQ(GetFileAttributesA(tree.folder.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(UnixLinksTest, FolderSwapPutsTheLinkInPlaceAtTheTrigger) {
  struct Case {
    SwapTrigger trigger;
    void (*act)(const std::string& folder);
  };
  // Each action causes one event of its trigger kind: a delete, a read, a new file.
  const Case cases[] = {
      {SwapTrigger::Remove, [](const std::string& f) { DeleteFileA((f + "\\a.txt").c_str()); }},
      {SwapTrigger::Open, [](const std::string& f) { readFile(f + "\\a.txt"); }},
      {SwapTrigger::Create, [](const std::string& f) { writeText(f + "\\c.txt", "c"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.trigger));
    Tree tree;
    FolderSwap swap(tree.folder, tree.target, c.trigger);
    ASSERT_TRUE(swap.started());
    c.act(tree.folder);
    // The wait covers the swap that follows the triggering call.
    ASSERT_TRUE(swap.swapped(5000));
    EXPECT_EQ(GetFileAttributesA(tree.folder.c_str()), kFolderLink);
    EXPECT_EQ(readFile(tree.folder + "\\t.txt"), "target");
    // b.txt is checked because no case removes it: it must now be found only in the renamed
    // folder.
    EXPECT_FALSE(present(tree.folder + "\\b.txt"));
    EXPECT_EQ(readFile(tree.folder + ".away\\b.txt"), "b");
  }
}

TEST(UnixLinksTest, FolderSwapOnAHeldOpenIsMadeBeforeTheOpenReturns) {
  Tree tree;
  FolderSwap swap(tree.folder, tree.target, SwapTrigger::OpenHeld);
  ASSERT_TRUE(swap.started());
  // With OpenHeld the open is held until the swap, so the name is already a link when the open
  // returns.
  HANDLE file = CreateFileA((tree.folder + "\\a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileAttributesA(tree.folder.c_str()), kFolderLink);
  char content[8] = {};
  DWORD read = 0;
  ReadFile(file, content, sizeof content, &read, nullptr);
  CloseHandle(file);
  EXPECT_EQ(std::string(content, read), "a") << "the handle is the old folder's file";
  // done must already exist, since the open returned only after the swap.
  EXPECT_TRUE(swap.swapped(0));
}

TEST(UnixLinksTest, FolderSwapWithACountSwapsAtThatEvent) {
  Tree tree;
  // Count 2: the first removal is only counted, and the second one swaps.
  FolderSwap swap(tree.folder, tree.target, SwapTrigger::Remove, 2);
  ASSERT_TRUE(swap.started());
  ASSERT_TRUE(DeleteFileA((tree.folder + "\\a.txt").c_str()));
  // The first removal alone must not make the swap within 200 ms.
  EXPECT_FALSE(swap.swapped(200));
  ASSERT_TRUE(DeleteFileA((tree.folder + "\\b.txt").c_str()));
  ASSERT_TRUE(swap.swapped(5000));
  EXPECT_EQ(GetFileAttributesA(tree.folder.c_str()), kFolderLink);
  // The second removal made the swap: the old folder now sits at folder.away.
  EXPECT_TRUE(present(tree.folder + ".away"));
}
