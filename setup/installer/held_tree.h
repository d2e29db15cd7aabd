// The install folder and its four subfolders, each opened checked (shared_folder_win32.h) and
// held from the first step that works in an existing tree until the installer ends. Users may
// create files in "bin" and change everything in "log", "audio" and "recordings", so once such a
// folder is empty a user can turn it into a link to a folder elsewhere: every step in them is
// made relative to these handles, and each step first makes sure its folder is still the one
// under its name.
//
// A folder found to be a link stops the installer with a message before it changes anything:
// under Wine a link to a folder cannot be removed without removing its target, and an elevated
// program should not remove what a user pointed it at.
#pragma once

#include "engine/core/shared_folder_win32.h"

enum TreeFolder { kBinFolder, kLogFolder, kAudioFolder, kRecordingsFolder, kTreeFolders };

// The subfolder's name in the install folder.
const char* treeFolderName(TreeFolder folder);

// Opens and holds the install folder and those of its subfolders that stand there (missing ones
// stay closed, for the tree step to create), and checks the ones already held. False, with the
// message set, when one of them is a link or no longer the folder held under its name.
bool holdTree();

// Creates the missing subfolders in the held install folder and holds them. False when one
// cannot be made.
bool createTreeFolders();

// The held install folder; closed when there is none.
const SharedFolder& heldInstallFolder();

// The held subfolder when it is still the folder under its name; null otherwise, with the
// message set when it turned into a link.
const SharedFolder* heldFolder(TreeFolder folder);

// Whether a step met a folder that is a link (its message set).
bool treeLinkFound();

// Lets go of the subfolder and removes it from the install folder when it is empty.
void removeTreeFolder(TreeFolder folder);
// Lets go of the install folder and removes it when it is empty.
void removeInstallFolder();
