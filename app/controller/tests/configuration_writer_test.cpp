// Writing the configuration: the rotation of the main, new and old files, the cases where a file
// is in the way, and the bytes a write puts on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/controller/configuration_defaults.h"
#include "app/controller/tests/configuration_fixture.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kWarning = "WARNING in GuiInterface::writeConf, ";

class ConfigurationWriterTest : public ConfigurationFixture {
 protected:
  bool write(const ConfigurationImage& image) {
    return writeConf(image, binFolder().c_str(), ConfigurationLogging::ErrorLog);
  }
  // A record told apart by its program version's last part.
  static ConfigurationImage record(int32_t mark) {
    ConfigurationImage image;
    loadBytes(image, validFile());
    image.programVersion.c = mark;
    return image;
  }
  // A folder with a file inside, which neither a delete nor a rename can replace.
  void blockWithFolder(const std::string& name) {
    fs::create_directories(binPath(name));
    std::ofstream(binPath(name) / "inside") << "x";
  }
};

TEST_F(ConfigurationWriterTest, RotationKeepsThePreviousRecord) {
  const ConfigurationImage w1 = record(1);
  const ConfigurationImage w2 = record(2);
  const ConfigurationImage w3 = record(3);

  ASSERT_TRUE(write(w1));
  EXPECT_EQ(binFile(kConfigurationFileName), bytesOf(w1));
  EXPECT_FALSE(fs::exists(binPath(kOldConfigurationFileName)));
  EXPECT_FALSE(fs::exists(binPath(kNewConfigurationFileName)));

  ASSERT_TRUE(write(w2));
  EXPECT_EQ(binFile(kConfigurationFileName), bytesOf(w2));
  EXPECT_EQ(binFile(kOldConfigurationFileName), bytesOf(w1));
  EXPECT_FALSE(fs::exists(binPath(kNewConfigurationFileName)));

  ASSERT_TRUE(write(w3));
  EXPECT_EQ(binFile(kConfigurationFileName), bytesOf(w3));
  EXPECT_EQ(binFile(kOldConfigurationFileName), bytesOf(w2));
  EXPECT_FALSE(fs::exists(binPath(kNewConfigurationFileName)));
  EXPECT_TRUE(logLines().empty());
}

// The old file cannot be deleted, so the main file cannot be moved aside: the new record still
// becomes the main file.
TEST_F(ConfigurationWriterTest, OldFileThatCannotBeDeleted) {
  blockWithFolder(kOldConfigurationFileName);
  writeBinFile(kConfigurationFileName, bytesOf(record(1)));
  ASSERT_TRUE(write(record(2)));
  EXPECT_EQ(binFile(kConfigurationFileName), bytesOf(record(2)));
  EXPECT_FALSE(fs::exists(binPath(kNewConfigurationFileName)));
  EXPECT_TRUE(fs::is_directory(binPath(kOldConfigurationFileName)));
  EXPECT_EQ(logLines(),
            std::vector<std::string>{kWarning + "Unable to keep the previous configuration - replacing it"});
}

TEST_F(ConfigurationWriterTest, OldFileInTheWayWithoutMainFile) {
  blockWithFolder(kOldConfigurationFileName);
  ASSERT_TRUE(write(record(1)));
  EXPECT_EQ(binFile(kConfigurationFileName), bytesOf(record(1)));
  EXPECT_TRUE(logLines().empty());
}

// Neither the old nor the main file can be moved: the write fails and says so; the record waits
// in the new file.
TEST_F(ConfigurationWriterTest, MainFileThatCannotBeReplaced) {
  blockWithFolder(kOldConfigurationFileName);
  blockWithFolder(kConfigurationFileName);
  EXPECT_FALSE(write(record(1)));
  EXPECT_EQ(binFile(kNewConfigurationFileName), bytesOf(record(1)));
  ASSERT_FALSE(logLines().empty());
  EXPECT_EQ(logLines().back(), kWarning + "Unable to rename the new configuration");
}

// A new file that cannot be created: false, no log, the other files untouched.
TEST_F(ConfigurationWriterTest, NewFileThatCannotBeCreated) {
  blockWithFolder(kNewConfigurationFileName);
  writeBinFile(kConfigurationFileName, "main");
  writeBinFile(kOldConfigurationFileName, "old");
  EXPECT_FALSE(write(record(1)));
  EXPECT_EQ(binFile(kConfigurationFileName), "main");
  EXPECT_EQ(binFile(kOldConfigurationFileName), "old");
  EXPECT_TRUE(logLines().empty());
}

// Users may create files in the bin folder: a link planted as the new file must not carry the
// record (written with the installer's rights) into the file it points to.
TEST_F(ConfigurationWriterTest, ALinkPlantedAsTheNewFileIsReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& target, const fs::path& link);
  };
  std::vector<Case> cases = {
      {"hard link", [](const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); }},
  };
#ifndef _WIN32
  cases.push_back(
      {"symbolic link", [](const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); }});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path outside = dir.path() / "outside.txt";
    std::ofstream(outside, std::ios::binary) << "not the configuration";
    c.plant(outside, binPath(kNewConfigurationFileName));
    ASSERT_TRUE(write(record(1)));
    EXPECT_EQ(readFile(outside), "not the configuration");
    EXPECT_EQ(binFile(kConfigurationFileName), bytesOf(record(1)));
    fs::remove(outside);
  }
}

TEST_F(ConfigurationWriterTest, BinFolderTooLongForThePaths) {
  char path[kConfigurationPathBytes];
  const std::string fits(234, 'b');  // with "talvenor-oru-new.conf" and the terminator: 256 bytes
  EXPECT_TRUE(configurationFilePath(path, fits.c_str(), kNewConfigurationFileName));
  EXPECT_EQ(std::string(path), fits + kNewConfigurationFileName);
  EXPECT_FALSE(configurationFilePath(path, (fits + "b").c_str(), kNewConfigurationFileName));

  const std::string tooLong = binFolder() + std::string(240, 'd');
  EXPECT_FALSE(writeConf(record(1), tooLong.c_str(), ConfigurationLogging::ErrorLog));
  EXPECT_EQ(logLines(), std::vector<std::string>{kWarning + "Bin folder too long for the configuration files"});
  EXPECT_FALSE(writeConf(record(1), tooLong.c_str(), ConfigurationLogging::Silent));
  EXPECT_EQ(logLines().size(), 1u) << "the installer's writes log nothing";
}

#ifndef _WIN32
// A file-size limit makes the block fall short of the disk.
TEST_F(ConfigurationWriterTest, IncompleteNewFile) {
  writeBinFile(kConfigurationFileName, "main");
  writeBinFile(kOldConfigurationFileName, "old");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1000;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = write(record(1));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(written);
  EXPECT_EQ(logLines(), std::vector<std::string>{kWarning + "Unable to write configuration"});
  EXPECT_EQ(binFile(kConfigurationFileName), "main");
  EXPECT_EQ(binFile(kOldConfigurationFileName), "old");
  EXPECT_LT(binFile(kNewConfigurationFileName).size(), static_cast<size_t>(kConfigurationImageBytes));
}
#endif

// FNV-1a over the bytes, to pin what both builds put on disk.
uint64_t digest(const Bytes& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The defaults of a fresh program and a valid file read back, as written to disk: the same digest
// in the native, 32-bit and 64-bit Windows builds.
TEST_F(ConfigurationWriterTest, WrittenBytesAreTheSameInEveryBuild) {
  ConfigurationImage image{};
  initConfiguration(image, {"C:\\Program Files\\Talvenor\\bin\\", "Anybody", "Microphone", "Speakers"});
  ASSERT_TRUE(write(image));
  const Bytes defaults = binFile(kConfigurationFileName);
  EXPECT_EQ(defaults, bytesOf(image));
  EXPECT_EQ(digest(defaults), 14464715722928438794ull);

  ConfigurationImage read = filledImage(0);
  std::FILE* file = std::fopen(binPath(kConfigurationFileName).string().c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(readConfHelper(file, read, ConfigurationLogging::ErrorLog));
  std::fclose(file);
  EXPECT_EQ(bytesOf(read), defaults);

  ASSERT_TRUE(readBytes(validFile(), read));
  ASSERT_TRUE(write(read));
  EXPECT_EQ(digest(binFile(kConfigurationFileName)), 12454766108470581992ull);
}

}  // namespace
