// Talvenor_Oru_ChangeSURegistry: adds or removes the tray program's start-up value. Writing under
// HKLM needs administrator rights, which its manifest asks for. It prints and logs nothing.
#include <windows.h>

#include <string>

#include "app/common/system_library.h"
#include "setup/startup_entry/startup_value.h"

namespace {

const char kTrayProgram[] = "Talvenor_Oru.exe";

// The long form of an existing file's full path, or empty.
std::string longPath(const std::string& path) {
  char full[MAX_PATH];
  const DWORD fullLength = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (fullLength == 0 || fullLength >= sizeof full) return {};
  char result[MAX_PATH];
  const DWORD length = GetLongPathNameA(full, result, sizeof result);
  return length == 0 || length >= sizeof result ? std::string() : std::string(result, length);
}

// Any user may start this program, and the value starts its program at every user's logon: only
// the tray program beside this one may be entered.
bool namesTrayProgramBesideThis(const char* argument) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return false;
  std::string beside(self, length);
  beside.erase(beside.find_last_of('\\') + 1);
  const std::string expected = longPath(beside + kTrayProgram);
  const std::string given = longPath(unquotedPath(argument));
  return !expected.empty() && lstrcmpiA(given.c_str(), expected.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  restrictDllSearch();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
  RegDeleteValueA(key, kStartupValueName);  // a missing value is no failure
  const std::optional<std::string> text = startupValueText(argc - 1, argv + 1);
  if (text && namesTrayProgramBesideThis(argv[1])) {
    RegSetValueExA(key, kStartupValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                   static_cast<DWORD>(text->size() + 1));
  }
  RegCloseKey(key);
  return 0;
}
