// The state both setup programs share: globals of the process, each written by one step and
// read by the later ones. Only one step runs at a time, so they take no lock.
#pragma once

#include <windows.h>

#include "setup/common/install_locations.h"

struct SetupState {
  HWND mainWindow = nullptr;  // hidden; owner of every dialog
  HINSTANCE instance = nullptr;
  char programFilesFolder[kPathBytes] = "";
  char installFolder[kPathBytes] = "";  // Program Files folder + "\Talvenor"
  // Fresh installation: install folder + "\bin"; an existing installation: TALVENOR_BIN, which
  // ends in a backslash.
  char binFolder[kBinPathBytes] = "";
  char commonProgramsFolder[kShellFolderBytes] = "";
  char commonDesktopFolder[kShellFolderBytes] = "";
  char messageText[kPathBytes] = "";  // shown by the message dialog
  HANDLE lockFile = INVALID_HANDLE_VALUE;
};

extern SetupState setupState;

// Writes the message text, cut to what fits.
void setMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
