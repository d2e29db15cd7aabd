// Substitution tests: re-judging the start of a rise in level on altered copies of the input.
#pragma once

#include <cstdint>

struct ChannelContext;

struct SbtSnapshot {};

class SbtTester {
 public:
  ChannelContext* pContext = nullptr;
  SbtSnapshot snapshots[2];
  uint8_t testsRunning = 0;      // the tests are replaying altered inputs
  int32_t bestSchemaIndex = -1;  // profile schema the tests matched
  uint8_t strongSchemaMatch = 0;
};
