// The install tree of a fresh installation: the folders, their access rights and the payload.
#pragma once

// Creates the install folder and "bin", "log", "audio", "recordings" (existing ones count as
// created), places the payload from the installer's own folder (by placeFile, the programs
// replacing files of an earlier installation without asking, the ding only when the
// administrator agrees) and then grants the access rights on the four folders. On a failure it
// removes what it made (folders only when empty) and returns false.
bool buildDirectoryTree();

// The undo of a later step: removes the payload files this run placed (a ding the administrator
// kept stays), then the tree's folders that are empty.
void removeDirectoryTree();
