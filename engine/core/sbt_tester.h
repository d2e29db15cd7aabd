// Substitution tests: re-judging the start of a rise in level on altered copies of the input.
#pragma once

struct ChannelContext;

struct SbtSnapshot {};

class SbtTester {
 public:
  // The tests themselves are not present yet: nothing to clear and no per-frame step.
  void reset() {}
  void processCycle() {}

  ChannelContext* pContext = nullptr;
  SbtSnapshot snapshots[2];
};
