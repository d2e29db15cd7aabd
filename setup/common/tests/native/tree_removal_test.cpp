// The install folder's removal on a real file system: everything in the tree goes, a link in it
// goes as a link, and what a link points to stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "setup/common/tree_removal.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The removal's calls bound to the standard library, which reports a symbolic link as such.
class StandardTreeFileSystem : public TreeFileSystem {
 public:
  std::vector<Entry> list(const std::string& folder) override {
    std::vector<Entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const Kind kind = entry.is_symlink() ? Kind::Link : entry.is_directory() ? Kind::Folder : Kind::File;
      entries.push_back({entry.path().filename().string(), kind});
    }
    return entries;
  }
  void removeFile(const std::string& path) override { fs::remove(path); }
  void removeEmptyFolder(const std::string& path) override {
    std::error_code error;
    fs::remove(path, error);
  }
  void removeLink(const std::string& path) override { fs::remove(path); }
  char separator() const override { return '/'; }
};

void touch(const fs::path& file) {
  std::ofstream(file) << "content";
}

TEST(TreeRemovalTest, RemovesTheTreeAndItsLinksButNotWhatTheyPointTo) {
  TempDir root;
  const fs::path outside = root.path() / "outside";
  fs::create_directories(outside / "kept");
  touch(outside / "kept" / "speaker.wav");
  touch(outside / "single.txt");

  const fs::path tree = root.path() / "Talvenor";
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "audio" / "deeper");
  touch(tree / "bin" / "lame.exe");
  touch(tree / "audio" / "deeper" / "part.raw");
  fs::create_directory_symlink(outside, tree / "audio" / "linked-folder");
  fs::create_symlink(outside / "single.txt", tree / "bin" / "linked-file");

  StandardTreeFileSystem fileSystem;
  removeTree(fileSystem, tree.string());

  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "kept" / "speaker.wav"));
  EXPECT_TRUE(fs::exists(outside / "single.txt"));
}

}  // namespace
