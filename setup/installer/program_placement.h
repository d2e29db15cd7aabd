// Installing a program file so that no user can write to it at any moment, nor keep a file of
// the same name that a user made: the program is copied into a folder of its own that only
// administrators can open, given its owner and access list there, and then renamed onto its
// place in one step, replacing whatever stands under that name.
#pragma once

enum class Placement {
  Placed,
  TargetInUse,  // the file under that name is open or running and could not be replaced
  Failed,
};

// Places the payload file name (in the current folder) at target. The staging folder is made in
// the install folder, on target's volume; nothing of it stays behind.
Placement placeProgram(const char* name, const char* target);
