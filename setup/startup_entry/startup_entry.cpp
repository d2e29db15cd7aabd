// Talvenor_Oru_ChangeSURegistry: adds or removes the tray program's start-up value. Writing under
// HKLM needs administrator rights, which its manifest asks for. It prints and logs nothing.
// Any user may start it: what it enters comes from the machine's TALVENOR_BIN, never from its
// arguments, its environment or the folder it runs from.
#include <windows.h>

#include <string>

#include "app/common/system_library.h"
#include "setup/common/install_locations.h"
#include "setup/common/system_folders.h"
#include "setup/startup_entry/startup_value.h"

int main(int argc, char** argv) {
  restrictDllSearch();
  enforceRedirectionTrust();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
  RegDeleteValueA(key, kStartUpValue);  // a missing value is no failure
  char binVariable[kBinVariableBytes] = "";
  if (!readBinVariable(binVariable)) binVariable[0] = '\0';
  const std::optional<std::string> text = startupValueText(binVariable, argc - 1, argv + 1);
  if (text) {
    RegSetValueExA(key, kStartUpValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                   static_cast<DWORD>(text->size() + 1));
  }
  RegCloseKey(key);
  return 0;
}
