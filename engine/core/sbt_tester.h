// Substitution tests: re-judging the start of a rise in level on altered copies of the input.
#pragma once

struct ChannelContext;

struct SbtSnapshot {};

class SbtTester {
 public:
  ChannelContext* pContext = nullptr;
  SbtSnapshot snapshots[2];
};
