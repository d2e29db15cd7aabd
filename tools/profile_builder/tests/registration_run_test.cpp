// The buffer a registration run processes its frames in: channelProcess writes its output in
// place and may write up to 4,096 bytes, however short the frame it was given.
#include <gtest/gtest.h>

#include "tools/profile_builder/registration_run.h"

TEST(RegistrationRun, TheFrameBufferHoldsTheEnginesWholeOutput) {
  struct Case {
    uint32_t frameSamples;
    uint32_t bufferSamples;
  };
  const Case cases[] = {
      {32, 2048},    // 8,000 Hz: a 64-byte frame in a 4,096-byte buffer
      {192, 2048},   // 48,000 Hz
      {2048, 2048},  // a frame of exactly 4,096 bytes
      {2049, 2049},  // longer frames bring their own room
  };
  for (const Case& c : cases) EXPECT_EQ(frameBufferSamples(c.frameSamples), c.bufferSamples) << c.frameSamples;
}
