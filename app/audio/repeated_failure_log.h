// Thins out the log lines of a failure that repeats at every retry (the driver link is retried
// every 250 ms while the driver is missing): the first failure of a run is logged, the same
// failure again at most once a minute, and a different failure at once. Each logged failure
// after the first comes with the number of failed attempts since the last logged one; the
// success that ends a run gives the number of its failed attempts. Portable.
#pragma once

#include <cstdint>

class RepeatedFailureLog {
 public:
  static constexpr uint64_t kRepeatIntervalMs = 60000;

  struct Decision {
    bool log = false;
    uint32_t attemptsSinceLastLine = 0;  // failed attempts since the last logged one, this one included
  };

  // A failed attempt with the system's error code, at nowMs on a monotonic clock.
  Decision failed(uint32_t code, uint64_t nowMs) {
    ++runFailures_;
    ++sinceLine_;
    Decision decision;
    if (runFailures_ > 1 && code == code_ && nowMs - lastLineMs_ < kRepeatIntervalMs) {
      return decision;
    }
    decision.log = true;
    decision.attemptsSinceLastLine = sinceLine_;
    code_ = code;
    lastLineMs_ = nowMs;
    sinceLine_ = 0;
    return decision;
  }

  // A successful attempt: the number of failed attempts of the run it ends (0 when none failed).
  uint32_t succeeded() {
    const uint32_t failures = runFailures_;
    *this = RepeatedFailureLog{};
    return failures;
  }

 private:
  uint32_t runFailures_ = 0;
  uint32_t sinceLine_ = 0;
  uint32_t code_ = 0;
  uint64_t lastLineMs_ = 0;
};
