// The Win32 handle forms of shared_file.h, for writers that work on handles.
#pragma once

#include <windows.h>

// createFreshFile for a handle with the given access and sharing; INVALID_HANDLE_VALUE on failure.
HANDLE createFreshFileHandle(const char* path, DWORD access, DWORD share);
