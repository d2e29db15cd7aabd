// Removal of what an installation put on the machine: the undo steps of the installer and the
// uninstaller's removal. Paths are built from the Program Files folder of the shared state.
#pragma once

#include "engine/core/shared_folder_win32.h"

// Tells the running programs that the machine environment changed.
void broadcastEnvironmentChange();

// Deletes TALVENOR_BIN from the machine environment and from this process's; false, with
// nothing done, when the key cannot be opened or the value not deleted.
bool deleteBinEnvironmentVariable();

// The install folder, held (its parent, Program Files, is trusted); closed when it cannot be.
SharedFolder openInstallFolder();
// The folder name ("bin", "audio", ...) of the install folder, checked to be a real folder.
SharedFolder openInstalledFolder(const char* name);

// The uninstaller's removal: deletes the installed programs, the ding and the configuration
// files, then removes the folders of the tree that are empty, each relative to its held folder.
// Failures are passed over; other files stay.
void removeInstalledFiles();

// Deletes the start-up value; false only when the Run key cannot be opened.
bool deleteStartUpValue();

// Deletes the Start-menu shortcut and its folder when empty.
bool deleteProgramGroup();
