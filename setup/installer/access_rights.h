// Access rights of the install tree for the built-in Users group (S-1-5-32-545): write access
// only where the programs write while they run under an ordinary user's account. Each folder
// grant is merged into the access list the folder inherits. False when a list cannot be read or
// set.
#pragma once

#include <windows.h>

// "log", "audio", "recordings": modify rights, inherited by all subfolders and files.
bool grantUsersModify(const char* folder);
// "bin": creating files in it, and modify rights on the files created there at run time
// (configuration and lock files), whoever created them.
bool grantUsersRunTimeFiles(const char* binFolder);

// What Users may do with a file in bin that the installer makes.
enum class UsersAccess {
  ReadAndRun,  // an installed program
  None,        // the placeholder holding a program's name while it is replaced
};

// What such a file gets: Administrators as its owner (so that no user who made or once owned a
// file of that name can change its rights), and an access list of its own, protected from what
// the folder passes on: Administrators and the system have full control, Users what is asked.
struct ProgramFileAccess {
  BYTE owner[SECURITY_MAX_SID_SIZE];
  PACL list = nullptr;

  ProgramFileAccess() = default;
  ProgramFileAccess(const ProgramFileAccess&) = delete;
  ProgramFileAccess& operator=(const ProgramFileAccess&) = delete;
  ~ProgramFileAccess();
  bool build(UsersAccess users);
};

// Gives an installed program file its owner and access list.
bool restrictToReadAndRun(const char* programFile);
// Gives a file the owner and access list that leave it to administrators alone.
bool restrictToAdministrators(const char* file);
