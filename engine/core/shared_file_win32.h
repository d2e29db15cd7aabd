// The Win32 handle forms of shared_file.h, for writers that work on handles.
#pragma once

#include <windows.h>

#include <string>

#include "shared_folder_win32.h"

// createFreshFile for a handle with the given access and sharing; INVALID_HANDLE_VALUE on failure.
HANDLE createFreshFileHandle(const char* path, DWORD access, DWORD share);

// The checked, open folder that holds path, with the file's own name in name. Below the install
// folder (the bin folder's parent, once the program has set its bin folder) every folder from
// there down is checked; elsewhere the file's folder itself.
SharedFolder openFolderOf(const char* path, std::string* name);
