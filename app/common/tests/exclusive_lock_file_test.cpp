// The lock file is created afresh, exclusively: whatever stood under its name is replaced, never
// written through, and while one handle holds it no second lock can be taken.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/exclusive_lock_file.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string processIdBytes() {
  const uint32_t id = GetCurrentProcessId();
  const char bytes[4] = {static_cast<char>(id), static_cast<char>(id >> 8), static_cast<char>(id >> 16),
                         static_cast<char>(id >> 24)};
  return std::string(bytes, sizeof bytes);
}

TEST(ExclusiveLockFileTest, WhatStandsUnderTheNameIsReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& outside, const fs::path& lock);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a file left by a crashed run", [](const fs::path&, const fs::path& lock) { std::ofstream(lock) << "left"; }},
      // Another user's link to a file elsewhere, which the lock's holder could write to.
      {"a hard link", [](const fs::path& outside, const fs::path& lock) { fs::create_hard_link(outside, lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path outside = dir.path() / "outside.txt";
    const fs::path lock = dir.path() / "talvenor-oru-lock";
    std::ofstream(outside, std::ios::binary) << "not the lock";
    c.plant(outside, lock);

    HANDLE held = createExclusiveLockFile(lock.string().c_str());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
    EXPECT_EQ(readFile(lock), processIdBytes());
    EXPECT_EQ(readFile(outside), "not the lock");
  }
}

TEST(ExclusiveLockFileTest, AHeldLockRefusesASecondOneUntilReleased) {
  TempDir dir;
  const std::string lock = (dir.path() / "buildwavemp-lock").string();
  HANDLE first = createExclusiveLockFile(lock.c_str());
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(createExclusiveLockFile(lock.c_str()), INVALID_HANDLE_VALUE);
  // Nobody else may open it, not even to read.
  EXPECT_EQ(CreateFileA(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  CloseHandle(first);
  EXPECT_EQ(readFile(lock), processIdBytes());

  HANDLE second = createExclusiveLockFile(lock.c_str());
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
}

}  // namespace
