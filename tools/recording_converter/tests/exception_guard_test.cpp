// The converter's exception guard, through a probe program under Wine: a structured or a C++
// exception is logged and ends the program with status 1; a normal end keeps its status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/recording_converter/tests/support/converter_fixture.h"

namespace {

using ExceptionGuardTest = ConverterFixture;

TEST_F(ExceptionGuardTest, ExceptionsAreLoggedAndFailTheRun) {
  struct Case {
    const char* mode;
    unsigned long status;
    size_t logLines;
  };
  const Case cases[] = {{"structured", 1, 1}, {"throw", 1, 2}, {"return", 7, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const ChildRun run = runChild(guardProbeProgram(), {c.mode}, recordings().string(),
                                  {{"TALVENOR_BIN", binFolder()}}, 30000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, c.status);
    const std::vector<std::string> log = logEntries();
    ASSERT_EQ(log.size(), c.logLines);
    EXPECT_EQ(log.back(), "ERROR in buidWaveMpMain, exception caught");
  }
}

}  // namespace
