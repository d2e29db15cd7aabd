// The error log after faults: a guarded fault inside a log write or while its thread holds the
// log mutex, and a thread that ends holding it, leave the log usable by every other thread.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/common/guard.h"
#include "engine/core/glob.h"
#include "engine/core/log_mutex.h"
#include "testsupport/error_log_home.h"

namespace {

DWORD WINAPI logFromAnotherThread(LPVOID) {
  logLine(LogLevel::Error, "otherThread", "still logged");
  return 0;
}

// True when another thread wrote its line within a second.
bool anotherThreadLogs() {
  HANDLE thread = CreateThread(nullptr, 0, logFromAnotherThread, nullptr, 0, nullptr);
  if (thread == nullptr) return false;
  const bool done = WaitForSingleObject(thread, 1000) == WAIT_OBJECT_0;
  if (!done) TerminateThread(thread, 1);  // stuck on the log mutex
  CloseHandle(thread);
  return done;
}

DWORD WINAPI takeLogMutexAndEnd(LPVOID) {
  waitLogMutex(logFileMutex);
  return 0;
}

}  // namespace

TEST(ErrorLogFaultsTest, FaultInsideALogWriteLeavesTheLogToOtherThreads) {
  ErrorLogHome log;
  // A log name that cannot be read: the write faults while it holds the log mutex.
  const char* unreadable = reinterpret_cast<const char*>(static_cast<uintptr_t>(8));
  EXPECT_FALSE(runGuarded("Guarded::logWrite", nullptr, [unreadable] {
    logLine(LogLevel::Error, unreadable, "never written");
  }));
  EXPECT_TRUE(anotherThreadLogs());
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"ERROR in Guarded::logWrite, exception caught",
                                                     "ERROR in otherThread, still logged"}));
}

// A holder other than the write itself (as one that reads the log's tail) faults with both
// mutexes held, one of them twice: the guard gives back every hold.
TEST(ErrorLogFaultsTest, FaultWhileHoldingTheLogMutexesReleasesThem) {
  ErrorLogHome log;
  EXPECT_FALSE(runGuarded("Guarded::holder", nullptr, [] {
    ASSERT_TRUE(waitLogMutex(logFileMutex));
    ASSERT_TRUE(waitLogMutex(logFileMutex));
    ASSERT_TRUE(waitLogMutex(logTimeMutex));
    *static_cast<volatile int*>(nullptr) = 1;
  }));
  EXPECT_TRUE(anotherThreadLogs());
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"ERROR in Guarded::holder, exception caught",
                                                     "ERROR in otherThread, still logged"}));
}

TEST(ErrorLogFaultsTest, MutexAbandonedByAnEndedThreadIsTakenAndGivenBack) {
  ErrorLogHome log;
  HANDLE thread = CreateThread(nullptr, 0, takeLogMutexAndEnd, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);

  logLine(LogLevel::Warning, "mainThread", "after the abandonment");
  EXPECT_TRUE(anotherThreadLogs()) << "the abandoned mutex was released after the write";
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"WARNING in mainThread, after the abandonment",
                                                     "ERROR in otherThread, still logged"}));
}
