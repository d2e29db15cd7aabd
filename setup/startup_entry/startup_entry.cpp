// Talvenor_Oru_ChangeSURegistry: adds or removes the tray program's start-up value. Writing under
// HKLM needs administrator rights, which its manifest asks for. It prints and logs nothing.
#include <windows.h>

#include "app/common/system_library.h"
#include "setup/startup_entry/startup_value.h"

int main(int argc, char** argv) {
  restrictDllSearch();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
  RegDeleteValueA(key, kStartupValueName);  // a missing value is no failure
  if (const std::optional<std::string> text = startupValueText(argc - 1, argv + 1)) {
    RegSetValueExA(key, kStartupValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                   static_cast<DWORD>(text->size() + 1));
  }
  RegCloseKey(key);
  return 0;
}
