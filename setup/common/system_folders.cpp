/*
 * Reads machine folder paths from HKLM text values into the shared state. queryMachineText opens
 * the key, reads at most size - 1 bytes and terminates them, and readMachineText turns its code
 * into a bool. The folder readers pass each value through a 256-byte raw buffer into
 * ExpandEnvironmentStringsA.
 */
#include "setup/common/system_folders.h"

#include "setup/common/setup_state.h"

namespace {

constexpr size_t kRawValueBytes = 256;  // the stored value, at most 255 bytes

// One text value of an HKLM key, as the registry answers: ERROR_MORE_DATA when it holds more
// than size - 1 bytes.
LONG queryMachineText(const char* key, const char* value, char* target, size_t size) {
  HKEY handle;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle);
  if (opened != ERROR_SUCCESS) return opened;
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(size - 1);
  LONG result = RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(target), &bytes);
  RegCloseKey(handle);
  // Values of other types, such as numbers, are refused even when they were read.
  if (result == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) result = ERROR_INVALID_DATA;
  if (result == ERROR_SUCCESS) target[bytes] = '\0';  // a stored value need not carry its terminator
  return result;
}

bool expandInto(const char* raw, char* target, size_t size) {
  const DWORD needed = ExpandEnvironmentStringsA(raw, target, static_cast<DWORD>(size));
  // The return counts the terminator: a 20-character expansion returns 21 and fits only when size
  // is at least 21. A larger return means the buffer was too small.
  return needed != 0 && needed <= size;
}

bool readExpanded(const char* key, const char* value, char* target, size_t size) {
  char raw[kRawValueBytes];
  return readMachineText(key, value, raw, sizeof raw) && expandInto(raw, target, size);
}

}  // namespace

bool readMachineText(const char* key, const char* value, char* target, size_t size) {
  return queryMachineText(key, value, target, size) == ERROR_SUCCESS;
}

bool readProgramFilesDir() {
  char raw[kRawValueBytes];
  // ProgramFilesDir is tried only when ProgramFiles cannot be read.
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
  const LONG result = queryMachineText(kEnvironmentKey, kBinVariable, value, sizeof value);
  if (result == ERROR_MORE_DATA) {
    // After ERROR_MORE_DATA the buffer does not hold a finished value, so it is cleared before the
    // value is reported present.
    value[0] = '\0';
    return true;
  }
  return result == ERROR_SUCCESS;
}
