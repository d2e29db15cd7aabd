// The machine folders the setup programs work in, read from the registry into the shared state.
#pragma once

#include <windows.h>

#include <cstddef>

#include "setup/common/install_locations.h"

// One text value of an HKLM key, at most size - 1 bytes; false when the key or value cannot be
// read or is not text.
bool readMachineText(const char* key, const char* value, char* target, size_t size);

// "ProgramFiles", else "ProgramFilesDir", of the Windows key, with environment references
// expanded, into the Program Files folder.
bool readProgramFilesDir();
// "Common Programs" and "Common Desktop" of the shell folders, expanded likewise.
bool readCommonProgramsDir();
bool readCommonDesktopDir();

// Room for any valid TALVENOR_BIN and enough more to tell a too long one.
inline constexpr size_t kBinVariableBytes = 2 * kPathBytes;
// TALVENOR_BIN of the machine environment (the value the installation wrote); false when absent.
// Not the process environment: a value users set for themselves reaches an elevated process of
// theirs and must not choose what it installs, copies or runs. A value too long for the buffer
// reads as empty, which no validity check accepts.
bool readBinVariable(char (&value)[kBinVariableBytes]);
