// Speaker names become file names in the audio folder and parts of command lines. A stored name
// that is not safe for that is never used in a path: such a speaker behaves as one whose profile
// cannot be read.
#pragma once

#include <cstddef>

inline constexpr char kAudioFolder[] = "..\\audio\\";
// Paths built from a name are held in 256-byte buffers.
inline constexpr size_t kLongestSpeakerPath = 255;

// True when name is a plain file name: not empty, no separators, drive colons, quotes, wildcards,
// redirections or control characters, no "..", not a reserved device name (with or without an
// extension), no trailing blank or dot, and short enough that binFolder + "..\\audio\\" + name +
// ".wav" fits kLongestSpeakerPath.
bool isSafeSpeakerFileName(const char* name, size_t binFolderLength);
