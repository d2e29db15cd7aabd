// Where the installer takes its payload from: the folder of its own file. In every normal start
// that is also the current folder, but an installer started elevated from a shell whose current
// folder another user can write must not install or run what lies there.
#pragma once

#include <windows.h>

#include <cstddef>

#include "setup/common/install_locations.h"

// The folder may be at most this long (without its trailing backslash).
inline constexpr size_t kPayloadFolderCharacters = 224;
inline constexpr size_t kPayloadPathBytes = kPathBytes + 64;
using PayloadPath = char[kPayloadPathBytes];

// The folder of the installer's own file, with its trailing backslash; false when it cannot be
// read or is too long.
bool payloadFolder(PayloadPath& folder);
// The payload file name in that folder.
bool payloadFile(PayloadPath& path, const char* name);

// The driver installer runs of the installation and the upgrade: the copy the checks made in the
// payload folder, run in that folder, where it finds "talvenor.inf" by its bare name. The exit
// code, or kDriverNotStarted.
DWORD installPayloadDriver();
DWORD uninstallPayloadDriver();
