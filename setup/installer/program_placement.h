// Putting a file under a program's name in bin so that no user can write to it at any moment,
// nor keep a file of the same name that a user made: the file is made in a folder of its own
// that only administrators can open, given its owner and access list there, and then renamed
// onto its place in one step, replacing whatever stands under that name.
#pragma once

enum class Placement {
  Placed,
  TargetInUse,  // the file under that name is open or running and could not be replaced
  Failed,
};

// Places the payload file name (in the current folder) at target; Users may read and run it.
// The staging folder is made in the install folder, on target's volume; nothing of it stays
// behind.
Placement placeProgram(const char* name, const char* target);

// Takes target's name over with an empty file that only administrators can open, so that the
// name of a program being replaced never stands free. An empty tray program counts as none.
Placement placePlaceholder(const char* target);
