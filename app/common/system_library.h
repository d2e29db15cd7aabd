// DLLs from the system folder only. Users of the machine may create files in the installation's
// "bin" folder, so a DLL of a system name placed beside the programs must never be the one that
// loads: Windows searches a program's own folder first for every DLL that is not a Known DLL.
#pragma once

#include <windows.h>

#include <string>

// Takes the program's folder and the current folder out of the DLL search of the whole process:
// the system folder only where the system offers that (SetDefaultDllDirectories), and the current
// folder out of the order on every system. The first call of each program.
void restrictDllSearch();

// Asks the system not to follow, in this process, a junction or mount point that a user without
// administrator rights made (the redirection trust mitigation). For the elevated programs, whose
// file operations in folders users can write must never be redirected by a user's link. Binds the
// call at run time, since older systems lack it; true when the system took the policy, false where
// the function is missing or refuses it (the program goes on without it).
bool enforceRedirectionTrust();

// The same through the given SetProcessMitigationPolicy; null counts as missing.
using SetMitigationPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
bool enforceRedirectionTrustWith(SetMitigationPolicy setPolicy);

// Loads a DLL (a bare file name such as "winmm.dll") from the system folder and nowhere else;
// null when it is not there. Where the system lacks the search flag for that, the DLL is loaded
// by its full path, its own dependencies searched from the system folder.
HMODULE loadSystemLibrary(const char* name);

// The full-path form of loadSystemLibrary, for systems without the search flag.
HMODULE loadSystemLibraryByPath(const char* name);

// Binds named functions of one system DLL to pointers of their own types, for example
//   SystemLibrary library("winmm.dll");
//   library.bind(calls.waveInOpen, "waveInOpen");   // a decltype(&::waveInOpen)
//   if (!library.failure().empty()) ...
// The DLL stays loaded for the life of the process.
class SystemLibrary {
 public:
  explicit SystemLibrary(const char* name);

  // Points function at the DLL's export exportName. One that is not there stays null, and the
  // first such name is kept for failure().
  template <typename FunctionPointer>
  void bind(FunctionPointer& function, const char* exportName) {
    function = nullptr;
    if (module_ != nullptr) {
      function = reinterpret_cast<FunctionPointer>(
          reinterpret_cast<void*>(GetProcAddress(module_, exportName)));
    }
    if (function == nullptr && missingFunction_ == nullptr) missingFunction_ = exportName;
  }

  // Empty when the DLL was loaded and every function bound; else "Unable to load NAME" or
  // "Unable to find FUNCTION in NAME".
  std::string failure() const;

 private:
  const char* name_;
  HMODULE module_;
  const char* missingFunction_ = nullptr;
};
