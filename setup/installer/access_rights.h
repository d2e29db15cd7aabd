// Access rights of the install tree for the built-in Users group (S-1-5-32-545): write access
// only where the programs write while they run under an ordinary user's account.
#pragma once

#include <windows.h>

#include "setup/installer/folder_security.h"

// The grants on the install folder's subfolders, each merged into the folder's own access list
// and inherited by what is made in it later; a file or folder that already stands in them (kept
// from an earlier installation, or put there by a user) keeps its rights as they are:
// - "bin": creating files in it, and modify rights on the files created there at run time
//   (configuration and lock files), whoever created them;
// - "log", "audio", "recordings": modify rights, inherited by all subfolders and files.
// Each folder is opened relative to the held install folder. False when a folder cannot be
// opened (a link included), or its list read or set.
bool grantUsersRights(FolderSecurity& security, const SharedFolder& installFolder);

// What Users may do with a file the installer makes.
enum class UsersAccess {
  ReadAndRun,  // an installed program
  Read,        // the ding, which the tray program plays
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

// Gives a file the owner and access list of users (in a folder only administrators can open,
// where nothing else can reach it).
bool restrictFile(const char* file, UsersAccess users);
