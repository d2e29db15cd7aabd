// A new folder that only administrators and the system can open, for the setup programs' copies
// of programs that later run elevated: the uninstaller's copies in the machine TEMP folder (a
// folder users can write to), the installer's staging of the programs it installs.
#pragma once

#include <windows.h>

#include <cstddef>

// The security of such a folder: owned by Administrators, whatever the machine's default owner
// for administrators' objects, full access for Administrators and the system, and nothing
// inherited of what the parent folder grants its users.
struct AdministratorsOnlySecurity {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  PACL list = nullptr;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;

  AdministratorsOnlySecurity() = default;
  AdministratorsOnlySecurity(const AdministratorsOnlySecurity&) = delete;
  AdministratorsOnlySecurity& operator=(const AdministratorsOnlySecurity&) = delete;
  ~AdministratorsOnlySecurity();

  // Fills descriptor and attributes; false when a part could not be made.
  bool build();
};

// Creates a newly named folder (namePrefix and a number) in parent and writes its path into
// folder; false when none could be made.
bool createAdministratorsOnlyFolder(const char* parent, const char* namePrefix, char* folder, size_t size);
