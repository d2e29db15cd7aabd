// The install folder's removal on a real file system: everything in the tree goes, a link in it
// goes as a link, and what a link points to stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "setup/common/tree_removal.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The removal's calls bound to the standard library, which reports a symbolic link as such. It
// holds nothing: a test swaps folders only where the walk would not yet have held them.
class StandardTreeFileSystem : public TreeFileSystem {
 public:
  Kind holdFolder(const std::string& path) override {
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return Kind::Link;
    return fs::is_directory(status) ? Kind::Folder : Kind::File;
  }
  void releaseFolder(const std::string&) override {}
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

// After the first listing of watched, replaces its subfolder swapped by a link to target, as a
// user who may modify that folder could between the listing and the walk's descent.
class SwappingTreeFileSystem : public StandardTreeFileSystem {
 public:
  SwappingTreeFileSystem(fs::path watched, std::string swapped, fs::path target)
      : watched_(std::move(watched)), swapped_(std::move(swapped)), target_(std::move(target)) {}
  std::vector<Entry> list(const std::string& folder) override {
    std::vector<Entry> entries = StandardTreeFileSystem::list(folder);
    if (fs::path(folder) == watched_ && !done_) {
      done_ = true;
      fs::rename(watched_ / swapped_, target_.parent_path() / "moved-away");
      fs::create_directory_symlink(target_, watched_ / swapped_);
    }
    return entries;
  }

 private:
  fs::path watched_;
  std::string swapped_;
  fs::path target_;
  bool done_ = false;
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

TEST(TreeRemovalTest, NeverEntersALinkAtTheTopOrOneSwappedInAfterTheListing) {
  TempDir root;
  const fs::path outside = root.path() / "outside";
  fs::create_directories(outside);
  touch(outside / "precious.wav");

  const fs::path top = root.path() / "Talvenor";
  {
    SCOPED_TRACE("the top folder is a link");
    fs::create_directory_symlink(outside, top);
    StandardTreeFileSystem plain;
    removeTree(plain, top.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_TRUE(fs::exists(outside / "precious.wav"));
  }
  {
    SCOPED_TRACE("a listed folder swapped for a link");
    touch(outside / "precious.wav");
    fs::create_directories(top / "recordings" / "call");
    touch(top / "recordings" / "call" / "part.raw");
    SwappingTreeFileSystem swapping(top / "recordings", "call", outside);
    removeTree(swapping, top.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_TRUE(fs::exists(outside / "precious.wav"));
  }
}
