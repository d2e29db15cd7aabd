// The single-instance lock files of the tray program, the recording converter and the setup
// programs. Each lies in a folder where other users may create files, so a file they left under
// the lock's name (a hard link or a symbolic link to a file elsewhere) must never be written
// through: whatever stands there is removed, and the lock is created anew, exclusively.
#pragma once

#include <windows.h>

#include "engine/core/shared_folder_win32.h"

// Creates the lock file at path for writing, without sharing, and writes this process's id into
// it (4 bytes, little-endian). The open handle is the lock: while it is held, a second create
// fails, since the file can be neither removed nor created again. INVALID_HANDLE_VALUE when the
// file could not be created.
HANDLE createExclusiveLockFile(const char* path);
// The same for the lock file name in a folder the caller holds.
HANDLE createExclusiveLockFile(const SharedFolder& folder, const char* name);
