// Putting a payload file (a program in bin, the ding in audio) under its name so that no user
// can write to it at any moment, nor keep a file of the same name that a user made, nor have it
// written through a link that stood under the name: the file is made in a folder of its own that
// only administrators can open, given its owner and access list there, and then renamed onto its
// place in one step, replacing whatever stands under that name.
#pragma once

#include "setup/installer/access_rights.h"

enum class Placement {
  Placed,
  TargetInUse,  // the file under that name is open or running and could not be replaced
  Failed,
};

// Places a copy of the file source under name in folder; Users may do with it what users says.
// The staging folder is made in the install folder, on folder's volume; nothing of it stays
// behind.
Placement placeFile(const char* source, const SharedFolder& folder, const char* name, UsersAccess users);
// A program, which Users may read and run.
Placement placeProgram(const char* source, const SharedFolder& folder, const char* name);

// Takes name over in folder with an empty file that only administrators can open, so that the
// name of a program being replaced never stands free. An empty tray program counts as none.
Placement placePlaceholder(const SharedFolder& folder, const char* name);
