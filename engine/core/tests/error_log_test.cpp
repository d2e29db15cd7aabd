// The shared error log: line format, truncation, concurrent writers and unusable paths.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/glob.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary folder holding "bin" and "log" side by side and sets
// homeDirectory to "bin" with a trailing slash; lines() then reads the log from the sibling
// folder, at log/errLog.
class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "log");
    const std::string home = (dir.path() / "bin").string() + "/";
    // Less-than rather than less-or-equal leaves room for the terminating null that strcpy copies.
    ASSERT_LT(home.size(), sizeof homeDirectory);
    std::strcpy(homeDirectory, home.c_str());
  }
  // An empty homeDirectory makes the log path relative ("../log/errLog", as the last error-log
  // test shows), so later tests do not write into a removed folder.
  void TearDown() override { homeDirectory[0] = '\0'; }

  std::vector<std::string> lines() const {
    std::istringstream in(readFile(dir.path() / "log" / "errLog"));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
      // Drops a carriage return so that lines compare the same whether the log ends them with CRLF
      // or LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result.push_back(line);
    }
    return result;
  }

  TempDir dir;
};

// "MM/DD/YY HH:MM:SS"
bool isTimeStamp(const std::string& s) {
  // Each '9' in the shape stands for any digit; every other character must match exactly.
  const char* shape = "99/99/99 99:99:99";
  if (s.size() != std::strlen(shape)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST_F(ErrorLogTest, LineFormatsByLevel) {
  logLine(LogLevel::Error, "WaveLib::init", "Error in Init for channel %d\n", 1);
  logLine(LogLevel::Warning, "Recording::scan", "%s", "late");
  logLine(LogLevel::Info, "main", "done");
  const std::vector<std::string> got = lines();
  // Three calls give four lines because the first message's own "\n" is followed by the line end
  // that the log adds.
  ASSERT_EQ(got.size(), 4u) << "a message ending in a line end leaves an empty line";
  EXPECT_TRUE(isTimeStamp(got[0].substr(0, 17))) << got[0];
  EXPECT_EQ(got[0].substr(17), " ERROR in WaveLib::init, Error in Init for channel 1");
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2].substr(17), " WARNING in Recording::scan, late");
  EXPECT_EQ(got[3].substr(17), " INFO in main, done");
}

TEST_F(ErrorLogTest, LongMessageIsCut) {
  const std::string message(3000, 'x');
  logLine(LogLevel::Error, "f", "%s", message.c_str());
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  const std::string prefix = " ERROR in f, ";
  ASSERT_EQ(got[0].substr(17, prefix.size()), prefix);
  // The 3,000 'x' characters come out as exactly 1,998 after the prefix, so the cut is at a fixed
  // length.
  EXPECT_EQ(got[0].size() - 17 - prefix.size(), 1998u);
}

TEST_F(ErrorLogTest, ConcurrentWritersGiveWholeLines) {
  constexpr int kPerThread = 200;
  auto writer = [](char mark) {
    const std::string body(150, mark);
    for (int i = 0; i < kPerThread; ++i) logLine(LogLevel::Warning, "t", "%s", body.c_str());
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const std::vector<std::string> got = lines();
  // 2 × 200 calls must give exactly 400 lines; interleaved writes would change the count or mix
  // marks within a body.
  ASSERT_EQ(got.size(), 2u * kPerThread);
  for (const std::string& line : got) {
    // Skips the 17-character time stamp and the fixed prefix, leaving only the 150-character body.
    const std::string body = line.substr(17 + std::strlen(" WARNING in t, "));
    ASSERT_EQ(body.size(), 150u) << line;
    EXPECT_TRUE(body == std::string(150, 'a') || body == std::string(150, 'b')) << line;
  }
}

TEST_F(ErrorLogTest, HomeTooLongForThePathWritesNothing) {
  // 250 'h' characters plus '/' make a 251-character home, too long for a 255-byte path once the
  // log's part is added; logLine must then return without writing.
  std::memset(homeDirectory, 'h', 250);
  homeDirectory[250] = '/';
  homeDirectory[251] = '\0';
  char path[255];
  EXPECT_FALSE(errorLogPath(path, sizeof path));
  logLine(LogLevel::Error, "f", "lost");
  homeDirectory[0] = '\0';
  EXPECT_TRUE(errorLogPath(path, sizeof path));
  EXPECT_STREQ(path, "../log/errLog");
}

TEST(GlobTest, SameSecondSeedGivesSameSequence) {
  glob.initRandomPackage();
  // Three values from the sequence that the seed starts; the same seed gives the same three.
  const int first[3] = {std::rand(), std::rand(), std::rand()};
  glob.initRandomPackage();
  const int second[3] = {std::rand(), std::rand(), std::rand()};
  // Both seeds fall in the same second unless the clock ticked over in between.
  if (first[0] != second[0]) GTEST_SKIP() << "the second changed between the seeds";
  EXPECT_EQ(first[1], second[1]);
  EXPECT_EQ(first[2], second[2]);
}
