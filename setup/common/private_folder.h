// A new folder that only administrators and the system can open, for the uninstaller's copies
// in the machine TEMP folder (a folder users can write to).
#pragma once

#include <cstddef>

// Creates a newly named folder in parent and writes its path into folder; false when none
// could be made.
bool createAdministratorsOnlyFolder(const char* parent, char* folder, size_t size);
