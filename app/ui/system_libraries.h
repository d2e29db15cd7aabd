// The system DLLs of the tray program that are not Known DLLs: winmm (the audio side, the options
// dialog's device lists), WinINet (the update check, the emergency report) and the common
// controls. They are bound from the system folder at the start instead of imported, so that no
// same-named DLL beside the program is ever loaded.
#pragma once

#include <string>

// Binds all three. Empty on success, else what could not be bound ("Unable to load winmm.dll").
std::string bindSystemLibraries();

// Registers the progress bar and the trackbar of the dialogs with the bound common controls.
void initCommonControls();
