// The lock file "buildwavemp-lock" in the recordings folder, held open without sharing while
// a converter works there, so that a second converter in the same folder stops at once.
#pragma once

#include <windows.h>

#include <cstddef>

#include "engine/core/shared_folder_win32.h"

constexpr size_t kLockPathBytes = 256;

// The open lock file; INVALID_HANDLE_VALUE when none is held.
extern HANDLE lockFileHandle;

// The folder, a backslash when it does not end in a separator, and "buildwavemp-lock".
// False when the path does not fit in size bytes.
bool buildLockFilePath(const char* folder, char* path, size_t size);

// Creates the lock file anew in recordings, the held folder at folder, keeps it open in
// lockFileHandle and writes the process id into it. False, with an ERROR line, when the lock's
// path would be too long or the file cannot be created.
bool buildWaveMPCreateLockFile(const char* folder, const SharedFolder& recordings);

// Closes the lock file, if held, and deletes it; a failed deletion is ignored.
void buildWaveMPRemoveLockFile(const SharedFolder& recordings);
