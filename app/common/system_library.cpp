#include "app/common/system_library.h"

namespace {

using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);

// Present from Windows 8 on and on Windows 7 with its loader update; the same update brought the
// LOAD_LIBRARY_SEARCH_ flags of LoadLibraryEx.
SetDefaultDirectories findSetDefaultDllDirectories() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SetDefaultDirectories>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

}  // namespace

void restrictDllSearch() {
  if (SetDefaultDirectories setDirectories = findSetDefaultDllDirectories()) {
    setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  SetDllDirectoryA("");  // the current folder leaves the search order
}

bool enforceRedirectionTrust() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return false;
  // Present from Windows 8 on; the redirection trust policy itself only on recent systems, which
  // older ones refuse as an unknown policy.
  return enforceRedirectionTrustWith(reinterpret_cast<SetMitigationPolicy>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessMitigationPolicy"))));
}

bool enforceRedirectionTrustWith(SetMitigationPolicy setPolicy) {
  if (setPolicy == nullptr) return false;
  PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
  policy.EnforceRedirectionTrust = 1;
  return setPolicy(ProcessRedirectionTrustPolicy, &policy, sizeof policy) != FALSE;
}

HMODULE loadSystemLibrary(const char* name) {
  if (findSetDefaultDllDirectories() == nullptr) return loadSystemLibraryByPath(name);
  return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE loadSystemLibraryByPath(const char* name) {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return nullptr;
  const std::string path = std::string(folder) + "\\" + name;
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

SystemLibrary::SystemLibrary(const char* name) : name_(name), module_(loadSystemLibrary(name)) {}

std::string SystemLibrary::failure() const {
  if (module_ == nullptr) return std::string("Unable to load ") + name_;
  if (missingFunction_ != nullptr) {
    return std::string("Unable to find ") + missingFunction_ + " in " + name_;
  }
  return "";
}
