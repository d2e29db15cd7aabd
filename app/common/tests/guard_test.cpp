// The structured-exception guard: processor faults and C++ exceptions inside a guarded body are
// logged under the innermost guard's name and take the fatal action; the guarded call returns.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "app/common/guard.h"
#include "testsupport/error_log_home.h"

namespace {

// Counts fatal-action calls for every guard in this file. It is atomic because guards on several
// threads call it at once, and SetUp sets it back to zero before each test.
std::atomic<int> fatalCalls{0};
void countFatal() { ++fatalCalls; }

void writeThroughNull() {
  // Both the pointer and what it points at are volatile, so the compiler has to keep the store
  // through null and it faults at run time.
  volatile int* volatile target = nullptr;
  *target = 1;
}

void divideByZero() {
  // A volatile zero keeps the compiler from folding the division, so an integer division by zero
  // traps while the program runs.
  volatile int zero = 0;
  volatile int quotient = 10 / zero;
  (void)quotient;
}

// memcpy of the system's C library, so that the fault happens outside the program's image.
void copyIntoNullInSystemLibrary() {
  using Copy = void* (*)(void*, const void*, size_t);
  // The copy function is looked up at run time from the system's C library, so the null write
  // faults inside that library's code rather than in the test's own code.
  auto copy = reinterpret_cast<Copy>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "memcpy")));
  // If the lookup fails, this returns before any fault happens. The body then runs on to its end,
  // and the case's expectations fail instead of the test calling through null.
  ASSERT_NE(copy, nullptr);
  char source[64] = {};
  // Calling through a volatile pointer stops the compiler from replacing the call with an inline
  // copy of its own.
  volatile Copy volatileCopy = copy;
  volatileCopy(nullptr, source, sizeof source);
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { fatalCalls = 0; }
  ErrorLogHome log;
};

struct FaultCase {
  const char* name;
  void (*fault)();
};

// Each case's name is both the guard's name and the text the log entry must contain. The last case
// throws a C++ exception instead of raising a processor fault.
const FaultCase kFaults[] = {
    {"Guarded::nullWrite", writeThroughNull},
    {"Guarded::divide", divideByZero},
    {"Guarded::systemLibrary", copyIntoNullInSystemLibrary},
    {"Guarded::cppException", [] { throw std::runtime_error("thrown"); }},
};

}  // namespace

TEST_F(GuardTest, BodyWithoutFaultRunsToItsEnd) {
  int steps = 0;
  EXPECT_TRUE(runGuarded("Guarded::plain", countFatal, [&] { steps = 2; }));
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(fatalCalls, 0);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(GuardTest, EachKindOfFaultIsLoggedAndTakesTheFatalAction) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    // The log and the counter are cleared for each case, so each case must add exactly one entry
    // and one fatal call.
    log.clear();
    fatalCalls = 0;
    bool reachedEnd = false;
    EXPECT_FALSE(runGuarded(c.name, countFatal, [&] {
      c.fault();
      reachedEnd = true;
    }));
    // The guard leaves the body at the fault, so the statement after the fault never runs.
    EXPECT_FALSE(reachedEnd);
    EXPECT_EQ(fatalCalls, 1);
    EXPECT_EQ(log.entries(), std::vector<std::string>{std::string("ERROR in ") + c.name +
                                                      ", exception caught"});
  }
}

TEST_F(GuardTest, InnermostGuardTakesTheFaultAndTheOuterGoesOn) {
  bool outerFinished = false;
  bool innerResult = true;
  // The outer guard still returns true because the inner guard took the fault and returned false
  // to it.
  EXPECT_TRUE(runGuarded("Outer::run", countFatal, [&] {
    innerResult = runGuarded("Inner::run", countFatal, [] { writeThroughNull(); });
    outerFinished = true;
  }));
  EXPECT_FALSE(innerResult);
  EXPECT_TRUE(outerFinished);
  EXPECT_EQ(fatalCalls, 1);
  EXPECT_EQ(log.entries(), std::vector<std::string>{"ERROR in Inner::run, exception caught"});

  // The outer guard is the innermost again once the inner one has ended.
  log.clear();
  // Here the inner guard ends without a fault, and then the outer body faults. The log must name
  // only the outer guard.
  EXPECT_FALSE(runGuarded("Outer::run", countFatal, [] {
    EXPECT_TRUE(runGuarded("Inner::run", countFatal, [] {}));
    writeThroughNull();
  }));
  EXPECT_EQ(log.entries(), std::vector<std::string>{"ERROR in Outer::run, exception caught"});
}

TEST_F(GuardTest, RepeatedFaultsAreEachCaught) {
  for (int i = 0; i < 20; ++i) {
    // Twenty faults in a row under one name check that the guard recovers every time, not just the
    // first time.
    EXPECT_FALSE(runGuarded("Guarded::again", countFatal, [] { writeThroughNull(); }));
  }
  EXPECT_EQ(fatalCalls, 20);
  EXPECT_EQ(log.count("ERROR in Guarded::again, exception caught"), 20);
}

TEST_F(GuardTest, FatalActionThatFaultsIsTakenByTheEnclosingGuard) {
  // It is static so the capture-less lambda below can reach it.
  static std::atomic<int> innerFatalCalls{0};
  innerFatalCalls = 0;
  FatalAction faultingAction = [] {
    ++innerFatalCalls;
    writeThroughNull();
  };
  EXPECT_FALSE(runGuarded("Outer::run", countFatal, [&] {
    // The inner body throws an int. The inner guard logs it and calls faultingAction, which faults
    // in turn. The outer guard takes that second fault, so both guards log, inner first, and
    // countFatal runs once.
    runGuarded("Inner::run", faultingAction, [] { throw 1; });
  }));
  EXPECT_EQ(innerFatalCalls, 1);
  EXPECT_EQ(fatalCalls, 1);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"ERROR in Inner::run, exception caught",
                                                     "ERROR in Outer::run, exception caught"}));
}

namespace {

DWORD WINAPI throwingThread(LPVOID) {
  runGuarded("throwingThread", countFatal, [] { throw std::logic_error("in a thread"); });
  // The exit code 7 shows the thread went on past the guard after the exception, instead of being
  // ended by it.
  return 7;
}

DWORD WINAPI faultingThread(LPVOID) {
  runGuarded("faultingThread", countFatal, [] { writeThroughNull(); });
  return 8;
}

// Returns the thread's exit code, or 0 when the thread cannot be created or does not end within
// ten seconds. No procedure here returns 0.
DWORD runThread(LPTHREAD_START_ROUTINE procedure) {
  HANDLE thread = CreateThread(nullptr, 0, procedure, nullptr, 0, nullptr);
  if (thread == nullptr) return 0;
  DWORD code = 0;
  if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

}  // namespace

TEST_F(GuardTest, ThreadProceduresAreGuardedOnTheirOwnThread) {
  EXPECT_EQ(runThread(throwingThread), 7u);
  EXPECT_EQ(runThread(faultingThread), 8u);
  EXPECT_EQ(fatalCalls, 2);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"ERROR in throwingThread, exception caught",
                                                     "ERROR in faultingThread, exception caught"}));
}

TEST_F(GuardTest, GuardsOnSeveralThreadsAtOnceKeepTheirOwnNames) {
  constexpr int kThreads = 4;
  HANDLE threads[kThreads];
  // Four threads fault at the same time under one guard name. The log must hold four entries with
  // that name.
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, faultingThread, nullptr, 0, nullptr);
  for (HANDLE t : threads) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  EXPECT_EQ(fatalCalls, kThreads);
  EXPECT_EQ(log.count("ERROR in faultingThread, exception caught"), kThreads);
}
