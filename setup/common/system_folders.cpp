#include "setup/common/system_folders.h"

#include "setup/common/setup_state.h"

namespace {

constexpr size_t kRawValueBytes = 256;  // the stored value, at most 255 bytes

bool expandInto(const char* raw, char* target, size_t size) {
  const DWORD needed = ExpandEnvironmentStringsA(raw, target, static_cast<DWORD>(size));
  return needed != 0 && needed <= size;
}

bool readExpanded(const char* key, const char* value, char* target, size_t size) {
  char raw[kRawValueBytes];
  return readMachineText(key, value, raw, sizeof raw) && expandInto(raw, target, size);
}

}  // namespace

bool readMachineText(const char* key, const char* value, char* target, size_t size) {
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(size - 1);
  const LONG result = RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(target), &bytes);
  RegCloseKey(handle);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  target[bytes] = '\0';  // a stored value need not carry its terminator
  return true;
}

bool readProgramFilesDir() {
  char raw[kRawValueBytes];
  if (!readMachineText(kWindowsKey, "ProgramFiles", raw, sizeof raw) &&
      !readMachineText(kWindowsKey, "ProgramFilesDir", raw, sizeof raw)) {
    return false;
  }
  return expandInto(raw, setupState.programFilesFolder, sizeof setupState.programFilesFolder);
}

bool readCommonProgramsDir() {
  return readExpanded(kShellFoldersKey, "Common Programs", setupState.commonProgramsFolder,
                      sizeof setupState.commonProgramsFolder);
}

bool readCommonDesktopDir() {
  return readExpanded(kShellFoldersKey, "Common Desktop", setupState.commonDesktopFolder,
                      sizeof setupState.commonDesktopFolder);
}

bool readBinVariable(char (&value)[kBinVariableBytes]) {
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableA(kBinVariable, value, sizeof value);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (length >= sizeof value) value[0] = '\0';
  return true;
}
