// One run of the recording converter: one recorded call becomes a stereo WAV file and, as the
// command line asks, a mono WAV file and stereo and mono MP3 files; then the call's raw files
// and its rate marker are deleted.
#pragma once

#include <cstddef>

// The bin folder with its trailing backslash, from the environment variable TALVENOR_BIN.
constexpr size_t kBinFolderBytes = 256;
// Longest TALVENOR_BIN value: the error log's path, this value and "../log/errLog", must fit
// in 255 bytes.
constexpr size_t kMaxBinFolderLength = 241;
extern char binFolder[kBinFolderBytes];

// Reads TALVENOR_BIN into binFolder and roots the error log there. False when it is missing,
// empty or too long: then nothing can be logged.
bool readBinFolder();

// The whole run; returns the exit status: 1 after a failure while the lock was held, else 0.
int convertCall(int argc, char** argv);
