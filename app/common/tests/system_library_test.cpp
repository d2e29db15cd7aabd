// System DLLs come from the system folder only: a DLL that lies beside the program is never
// loaded in their place, and a DLL or function that cannot be bound is named.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/common/system_library.h"

namespace {

const char kBesideProbe[] = BESIDE_PROBE_DLL;

}  // namespace

TEST(SystemLibrary, NeverLoadsADllFromTheProgramsFolder) {
  EXPECT_EQ(loadSystemLibrary(kBesideProbe), nullptr);
  EXPECT_EQ(loadSystemLibraryByPath(kBesideProbe), nullptr);
  EXPECT_NE(SystemLibrary(kBesideProbe).failure(), "");

  // The fixture is where the ordinary search finds it.
  HMODULE beside = LoadLibraryA(kBesideProbe);
  EXPECT_NE(beside, nullptr);
  if (beside != nullptr) FreeLibrary(beside);
}

TEST(SystemLibrary, LoadsASystemDllByEitherForm) {
  EXPECT_NE(loadSystemLibrary("winmm.dll"), nullptr);
  EXPECT_NE(loadSystemLibraryByPath("winmm.dll"), nullptr);
}

TEST(SystemLibrary, BindsTypedFunctionsAndNamesWhatIsMissing) {
  struct Case {
    const char* library;
    const char* function;
    std::string failure;
  };
  const Case cases[] = {
      {"kernel32.dll", "GetTickCount", ""},
      {"kernel32.dll", "NoSuchFunctionAnywhere", "Unable to find NoSuchFunctionAnywhere in kernel32.dll"},
      {"no_such_library_anywhere.dll", "GetTickCount", "Unable to load no_such_library_anywhere.dll"},
  };
  for (const Case& c : cases) {
    SystemLibrary library(c.library);
    decltype(&::GetTickCount) function = nullptr;
    library.bind(function, c.function);
    EXPECT_EQ(library.failure(), c.failure) << c.library << " " << c.function;
    EXPECT_EQ(function != nullptr, c.failure.empty()) << c.library << " " << c.function;
  }
}

TEST(SystemLibrary, KeepsTheFirstMissingFunction) {
  SystemLibrary library("kernel32.dll");
  decltype(&::GetTickCount) first = nullptr;
  decltype(&::GetTickCount) present = nullptr;
  decltype(&::GetTickCount) second = nullptr;
  library.bind(first, "FirstMissingFunction");
  library.bind(present, "GetTickCount");
  library.bind(second, "SecondMissingFunction");
  EXPECT_EQ(library.failure(), "Unable to find FirstMissingFunction in kernel32.dll");
  ASSERT_NE(present, nullptr);
  // The bound function is the system's tick count: read between two direct reads (unsigned
  // differences, so a wrap of the count between them does not matter).
  const DWORD before = GetTickCount();
  const DWORD bound = present();
  const DWORD after = GetTickCount();
  EXPECT_LE(bound - before, after - before);
}
