// The install tree of a fresh installation: the folders, their access rights and the payload.
#pragma once

// Creates the install folder and "bin", "log", "audio", "recordings" (existing ones count as
// created), copies the payload from the current folder (the programs by placeProgram, replacing
// files of an earlier installation without asking) and then grants the access rights. On a
// failure it removes what it made (folders only when empty) and returns false.
bool buildDirectoryTree();
