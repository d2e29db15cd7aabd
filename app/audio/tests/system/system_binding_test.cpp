// The audio side on the system's own calls, as the program makes them: under Wine there is no
// virtual driver, so the link cannot come up, and the clock is the system's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/audio/seam/clock.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "testsupport/audio/controller_double.h"
#include "testsupport/error_log_home.h"

TEST(SystemBinding, InitWithoutTheDriverLogsTheSystemErrorAndFails) {
  ErrorLogHome log;
  doubles::resetController();
  char source[256];
  std::strcpy(source, homeDirectory);
  homeDirectorySource = source;
  auto wave = std::make_unique<WaveLib>();

  EXPECT_FALSE(wave->init());
  EXPECT_FALSE(wave->init());
  EXPECT_EQ(wave->initDone, 0);
  EXPECT_EQ(wave->driverDevice, INVALID_HANDLE_VALUE);
  // The retry at once after the first failure is not logged again.
  const std::vector<std::string> entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].rfind("ERROR in WaveLib::printSysError, error ", 0), 0u);
  EXPECT_EQ(entries[1], "ERROR in WaveLib::openDeviceAndDownloadEvents, Error: CreatFile Failed");
  wave.reset();
  EXPECT_EQ(log.entries().size(), 2u);  // nothing was open, so the destructor sends nothing
  homeDirectorySource = nullptr;
}

TEST(SystemBinding, ClockPausesAndCounts) {
  const DWORD before = Clock::tickCount();
  const uint64_t wallBefore = Clock::wallMilliseconds();
  Clock::sleep(30);
  const DWORD elapsed = Clock::tickCount() - before;
  // The tick count moves in steps of about 16 ms, so a 30 ms pause may read as one step.
  EXPECT_GE(elapsed, 10u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GE(Clock::wallMilliseconds(), wallBefore + 20);
  // Milliseconds since 1601: far beyond the year 2000 (12,591,158,400,000 ms).
  EXPECT_GT(wallBefore, 12591158400000ull);
}
