// The shell's file operations and shortcuts, as the setup programs use them.
#pragma once

// Copies one file with the shell, owned by the hidden main window and without a progress
// display. With confirmReplace the shell asks before it replaces an existing file. True when
// the shell reports 0.
bool shellCopy(const char* source, const char* target, bool confirmReplace);

// Saves a shell link at linkPath to target, with an empty description, through COM initialised
// on the calling thread (a thread that had COM initialised already fails). True when saved.
bool createShortcut(const char* linkPath, const char* target);
