// The elevated programs ask for the redirection trust policy where the system has it and go on
// without it where it does not. The policy is the whole process's, so this test has a program of
// its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "app/common/system_library.h"

namespace {

struct PolicyCall {
  int calls = 0;
  PROCESS_MITIGATION_POLICY policy = MaxProcessMitigationPolicy;
  DWORD flags = 0;
  SIZE_T length = 0;
};
PolicyCall seen;
BOOL answer = TRUE;

BOOL WINAPI recordPolicy(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T length) {
  ++seen.calls;
  seen.policy = policy;
  seen.length = length;
  seen.flags = static_cast<PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY*>(buffer)->Flags;
  if (!answer) SetLastError(ERROR_INVALID_PARAMETER);
  return answer;
}

}  // namespace

TEST(RedirectionTrust, AsksForEnforcementAndToleratesARefusal) {
  for (const BOOL accepted : {TRUE, FALSE}) {
    SCOPED_TRACE(accepted);
    seen = PolicyCall();
    answer = accepted;
    EXPECT_EQ(enforceRedirectionTrustWith(recordPolicy), accepted == TRUE);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(static_cast<int>(seen.policy), 16) << "ProcessRedirectionTrustPolicy";
    EXPECT_EQ(seen.flags, 1u) << "EnforceRedirectionTrust alone, no audit";
    EXPECT_EQ(seen.length, sizeof(DWORD));
  }
  EXPECT_FALSE(enforceRedirectionTrustWith(nullptr)) << "a system without the function";
}

TEST(RedirectionTrust, TheSystemsAnswerLeavesTheProgramWorking) {
  const bool taken = enforceRedirectionTrust();
  std::printf("SetProcessMitigationPolicy(ProcessRedirectionTrustPolicy): %s, error %lu\n",
              taken ? "taken" : "refused", taken ? 0ul : static_cast<unsigned long>(GetLastError()));
  // Files are still made and read where no link stands.
  char folder[MAX_PATH];
  char path[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
  ASSERT_NE(GetTempFileNameA(folder, "rt", 0, path), 0u);
  EXPECT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileA(path));
}
