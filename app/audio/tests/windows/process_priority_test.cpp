// The process priority class follows the higher of the capture and playback requests.
#include "audio_fixture.h"

TEST_F(AudioTest, PriorityClassFollowsTheHigherRequest) {
  ASSERT_TRUE(wave->init());
  const struct {
    int32_t requester;
    int32_t level;
    DWORD priorityClass;
  } steps[] = {
      {0, 1, HIGH_PRIORITY_CLASS},      // capture starts
      {1, 1, HIGH_PRIORITY_CLASS},      // the speaker starts during the call
      {1, 1, HIGH_PRIORITY_CLASS},      // the same request again
      {0, 0, HIGH_PRIORITY_CLASS},      // capture stops: the speaker still asks for high
      {1, 0, NORMAL_PRIORITY_CLASS},    // the speaker stops
      {1, 2, REALTIME_PRIORITY_CLASS},  // very high
      {1, 0, NORMAL_PRIORITY_CLASS},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.requester << " " << step.level);
    wave->changeProcessPriority(step.requester, step.level);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), step.priorityClass);
  }
  // A level outside 0 to 2 is stored but sets nothing.
  wave->changeProcessPriority(0, 5);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_TRUE(log.has("ERROR in WaveLib::changeProcessPriority, Unknown priority"));
  wave->changeProcessPriority(0, 0);
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::printSysError").empty());
}
