// A new folder that only administrators and the system can open, for the setup programs' copies
// of programs that later run elevated: the uninstaller's copies in the machine TEMP folder (a
// folder users can write to), the installer's staging of the programs it installs.
#pragma once

#include <cstddef>

// Creates a newly named folder (namePrefix and a number) in parent and writes its path into
// folder; false when none could be made.
bool createAdministratorsOnlyFolder(const char* parent, const char* namePrefix, char* folder, size_t size);
