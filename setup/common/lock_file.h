// The probe of the tray program's single-instance lock file "talvenor-oru-lock" in the bin
// folder: creating it fails while the tray program holds it open.
#pragma once

// Creates the lock file afresh without sharing (replacing whatever stands under its name),
// writes this process's id and keeps the handle in the shared state.
bool createLockFile();
// Closes the kept handle, when valid, and deletes the file.
void removeLockFile();
