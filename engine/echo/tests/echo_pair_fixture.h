// Shared by the echo canceller's tests: the tray program's echo-canceller settings and a fixture
// that initialises the package and terminates channel 0's pair after each test.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/1_entry/channel_context.h"
#include "engine/echo/echo_canceller.h"
#include "engine/engine.h"
#include "testsupport/channel_settings.h"

namespace echo_test {

using settings::trayEcho;

class EchoPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PackageParams package{5, nullptr};
    ASSERT_EQ(packageInit(&package), ENGINE_OK);
  }
  void TearDown() override {
    aecChannelTerminate(0);
    channelTerminate(0);
  }

  // Initialises channel 0's pair; the canceller of its microphone side.
  EchoCanceller& init(ChannelParams p) {
    params_ = p;
    EXPECT_EQ(aecChannelInit(0, &params_), ENGINE_OK);
    return *microphone().pEchoCanceller;
  }

  static ChannelContext& microphone() { return aecChannels[0]; }
  static ChannelContext& reference() { return aecChannels[2]; }

  ChannelParams params_{};
};

}  // namespace echo_test
