// The probe of the tray program's single-instance lock file "talvenor-oru-lock" in the bin
// folder: creating it fails while the tray program holds it open. Users may create files in bin,
// so every step is made relative to the bin folder opened checked (shared_folder_win32.h): a bin
// folder that is a link, or turns into one, is never worked in.
#pragma once

#include "engine/core/shared_folder_win32.h"

// Creates the lock file afresh in the held bin folder without sharing (replacing whatever stands
// under its name), writes this process's id and keeps the handle in the shared state.
bool createLockFile(const SharedFolder& bin);
// Closes the kept handle, when valid, and removes the file from the held bin folder.
void removeLockFile(const SharedFolder& bin);

// The same in the bin folder of the shared state, opened checked for the one call.
bool createLockFile();
void removeLockFile();
