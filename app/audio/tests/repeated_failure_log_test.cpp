// Which attempts of a repeated failure are logged: the first, the same failure again once a
// minute has passed with the attempts since the last line, a different failure at once; and the
// count of the run that a success ends.
#include <gtest/gtest.h>

#include "app/audio/repeated_failure_log.h"

TEST(RepeatedFailureLog, FirstFailureThenOnceAMinuteOrAtADifferentFailure) {
  struct Attempt {
    uint32_t code;
    uint64_t ms;
    bool logged;
    uint32_t attempts;  // since the last logged one, this one included (when logged)
  };
  // Retries every 250 ms with code 2 (file not found), then code 5 (access denied).
  const Attempt attempts[] = {
      {2, 1000, true, 1},     // the first of the run
      {2, 1250, false, 0},
      {2, 60750, false, 0},   // 59,750 ms after the first line
      {2, 61000, true, 3},    // a minute after it: this and the two before
      {2, 61250, false, 0},
      {5, 61500, true, 2},    // another failure: at once
      {5, 121499, false, 0},
      {5, 121500, true, 2},
  };
  RepeatedFailureLog log;
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.ms);
    const RepeatedFailureLog::Decision decision = log.failed(a.code, a.ms);
    EXPECT_EQ(decision.log, a.logged);
    if (a.logged) {
      EXPECT_EQ(decision.attemptsSinceLastLine, a.attempts);
    }
  }
  EXPECT_EQ(log.succeeded(), 8u);

  // A success starts afresh: the next failure is logged at once, even with the same code.
  EXPECT_EQ(log.succeeded(), 0u);
  const RepeatedFailureLog::Decision next = log.failed(5, 121750);
  EXPECT_TRUE(next.log);
  EXPECT_EQ(next.attemptsSinceLastLine, 1u);
}
