// After restrictDllSearch a bare DLL name no longer finds a DLL beside the program. The search
// order is the whole process's, so this test has a program of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/common/system_library.h"

TEST(DllSearch, RestrictedSearchSkipsTheProgramsFolder) {
  HMODULE beside = LoadLibraryA(BESIDE_PROBE_DLL);
  ASSERT_NE(beside, nullptr);  // found by the ordinary search
  FreeLibrary(beside);

  restrictDllSearch();
  EXPECT_EQ(LoadLibraryA(BESIDE_PROBE_DLL), nullptr);
  EXPECT_NE(LoadLibraryA("winmm.dll"), nullptr);
}
