// Substitution tests: re-judging the start of a rise in level on altered copies of the input.
#pragma once

#include <cstdint>

struct ChannelContext;

struct SbtSnapshot {};

class SbtTester {
 public:
  // The tests themselves are not present yet: nothing to clear and no per-frame step.
  void reset() {}
  void processCycle() {}

  ChannelContext* pContext = nullptr;
  uint8_t bBuildingTests = 0;
  int32_t iSpanCycles = 10;  // cycles of a test span
  SbtSnapshot snapshots[2];
  uint8_t testsRunning = 0;      // the tests are replaying altered inputs
  int32_t bestSchemaIndex = -1;  // profile schema the tests matched
  uint8_t strongSchemaMatch = 0;
};
