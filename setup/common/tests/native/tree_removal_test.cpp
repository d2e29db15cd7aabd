// The install folder's removal on a real file system: everything in the tree goes, a link in it
// goes as a link, and what a link points to stays, also when a folder is swapped for a link
// after it was listed or while the walk is inside it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "setup/common/tree_removal.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The removal's calls bound to POSIX calls relative to folder descriptors, as the Win32 binding
// works relative to held folder handles: nothing is resolved by a path below the top.
class DescriptorTreeFileSystem : public TreeFileSystem {
 public:
  Kind openTop(const std::string& path, Folder* folder) override {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0) {
      *folder = descriptor;
      return Kind::Folder;
    }
    return fs::is_symlink(fs::symlink_status(path)) ? Kind::Link : Kind::File;
  }
  void removeTop(const std::string& path) override {
    std::error_code error;
    fs::remove(path, error);
  }
  std::vector<Entry> list(Folder folder) override {
    std::vector<Entry> entries;
    DIR* listing = fdopendir(dup(static_cast<int>(folder)));
    if (listing == nullptr) return entries;
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      struct stat status;
      if (name == "." || name == ".." || fstatat(static_cast<int>(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      const Kind kind = S_ISLNK(status.st_mode) ? Kind::Link : S_ISDIR(status.st_mode) ? Kind::Folder : Kind::File;
      entries.push_back({name, kind});
    }
    closedir(listing);
    return entries;
  }
  bool openFolder(Folder parent, const std::string& name, Folder* folder) override {
    const int descriptor =
        openat(static_cast<int>(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return false;
    *folder = descriptor;
    return true;
  }
  void removeEntry(Folder folder, const std::string& name) override {
    const int parent = static_cast<int>(folder);
    if (unlinkat(parent, name.c_str(), 0) != 0 && errno == EISDIR) unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
  void close(Folder folder) override { ::close(static_cast<int>(folder)); }

 protected:
  static bool isFolder(Folder folder, const fs::path& path) {
    struct stat held;
    struct stat named;
    return fstat(static_cast<int>(folder), &held) == 0 && stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }
};

// Renames folder to away and puts a link to target under its name, as a user who may change the
// folder above it could at any moment.
void swapForLink(const fs::path& folder, const fs::path& away, const fs::path& target) {
  fs::rename(folder, away);
  fs::create_directory_symlink(target, folder);
}

// After the first listing of watched, swaps its entry swapped for a link to target: the walk
// has listed it as a folder and not yet entered it.
class SwapAfterListing : public DescriptorTreeFileSystem {
 public:
  SwapAfterListing(fs::path watched, std::string swapped, fs::path target)
      : watched_(std::move(watched)), swapped_(std::move(swapped)), target_(std::move(target)) {}
  std::vector<Entry> list(Folder folder) override {
    std::vector<Entry> entries = DescriptorTreeFileSystem::list(folder);
    if (!done_ && isFolder(folder, watched_)) {
      done_ = true;
      swapForLink(watched_ / swapped_, target_.parent_path() / "moved-away", target_);
    }
    return entries;
  }

 private:
  fs::path watched_;
  std::string swapped_;
  fs::path target_;
  bool done_ = false;
};

// Right after the walk removed the first entry of watched, swaps watched itself for a link to
// target: the walk is inside it, holding it.
class SwapAfterFirstRemoval : public DescriptorTreeFileSystem {
 public:
  SwapAfterFirstRemoval(fs::path watched, fs::path target) : watched_(std::move(watched)), target_(std::move(target)) {}
  void removeEntry(Folder folder, const std::string& name) override {
    const bool inWatched = !done_ && isFolder(folder, watched_);
    DescriptorTreeFileSystem::removeEntry(folder, name);
    if (inWatched) {
      done_ = true;
      swapForLink(watched_, target_.parent_path() / "moved-away", target_);
    }
  }

 private:
  fs::path watched_;
  fs::path target_;
  bool done_ = false;
};

void touch(const fs::path& file) {
  std::ofstream(file) << "content";
}

// Files and folders with files under the same names in both folders, as a user who links the
// one to the other would make them.
void fill(const fs::path& folder) {
  for (int sub = 0; sub < 3; ++sub) {
    const fs::path inner = folder / ("part" + std::to_string(sub));
    fs::create_directories(inner);
    for (int file = 0; file < 5; ++file) touch(inner / ("call" + std::to_string(file) + ".raw"));
  }
  for (int file = 0; file < 20; ++file) touch(folder / ("call" + std::to_string(file) + ".raw"));
}

size_t fileCount(const fs::path& folder) {
  size_t count = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

// A folder outside the tree with files and folders, which links in the tree lead to.
class TreeRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside);
    fill(outside);
    outsideFiles = fileCount(outside);
  }

  TempDir root;
  const fs::path outside = root.path() / "outside";
  const fs::path top = root.path() / "Talvenor";
  size_t outsideFiles = 0;
};

TEST_F(TreeRemovalTest, RemovesTheTreeAndItsLinksButNotWhatTheyPointTo) {
  fs::create_directories(outside / "kept");
  touch(outside / "kept" / "speaker.wav");
  touch(outside / "single.txt");

  fs::create_directories(top / "bin");
  fs::create_directories(top / "audio" / "deeper");
  touch(top / "bin" / "lame.exe");
  touch(top / "audio" / "deeper" / "part.raw");
  fs::create_directory_symlink(outside, top / "audio" / "linked-folder");
  fs::create_symlink(outside / "single.txt", top / "bin" / "linked-file");
  fs::create_hard_link(outside / "single.txt", top / "bin" / "second-name.txt");

  DescriptorTreeFileSystem fileSystem;
  removeTree(fileSystem, top.string());

  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_TRUE(fs::exists(outside / "kept" / "speaker.wav"));
  EXPECT_EQ(readFile(outside / "single.txt"), "content");
}

TEST_F(TreeRemovalTest, NeverEntersALinkAtTheTopOrOneSwappedInAfterTheListing) {
  {
    SCOPED_TRACE("the top folder is a link");
    fs::create_directory_symlink(outside, top);
    DescriptorTreeFileSystem plain;
    removeTree(plain, top.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(fileCount(outside), outsideFiles);
  }
  {
    SCOPED_TRACE("a listed folder swapped for a link");
    fs::create_directories(top / "recordings" / "call");
    fill(top / "recordings" / "call");
    SwapAfterListing swapping(top / "recordings", "call", outside);
    removeTree(swapping, top.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(fileCount(outside), outsideFiles);
  }
}

TEST_F(TreeRemovalTest, AFolderSwappedForALinkWhileTheWalkIsInsideItLeadsNowhereOutside) {
  const fs::path user = top / "log" / "user";
  fs::create_directories(user);
  fill(user);
  SwapAfterFirstRemoval swapping(user, outside);
  removeTree(swapping, top.string());

  EXPECT_EQ(fileCount(outside), outsideFiles);
  // The walk stayed in the folder it held, now renamed away, and emptied it; the link lost its
  // name, and the tree went.
  EXPECT_EQ(fileCount(root.path() / "moved-away"), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
}

}  // namespace
