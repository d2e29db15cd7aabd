// Substitution tests: re-judging the start of a rise in level on altered copies of the input.
#pragma once

#include <cstdint>

struct ChannelContext;

struct SbtSnapshot {};

class SbtTester {
 public:
  // A test is being built or run: the suppression leaves out the separation step meanwhile.
  bool isTestRunning() const { return bBuildingTests || testsRunning; }

  ChannelContext* pContext = nullptr;
  uint8_t bBuildingTests = 0;
  uint8_t testsRunning = 0;
  SbtSnapshot snapshots[2];
};
