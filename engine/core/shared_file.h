// Files in the folders that every user of the machine may write to ("log", "audio", "recordings",
// "bin"): a program never writes through a name that another user left there, such as a hard
// link to a file of the writer's own. The system's side is behind a seam, as the log mutexes':
// shared_file_win32.cpp in the Windows build, shared_file_std.cpp (plain C library) natively.
#pragma once

#include <cstdio>

// Removes whatever stands under path (a link loses only its name) and creates a new file there
// exclusively, without following a link, opened as std::fopen opens a file with mode ("wb",
// "w+b", "a+b", ...). Null when the name cannot be freed (a file held open) or the file cannot be
// created.
std::FILE* createFreshFile(const char* path, const char* mode);

// Opens path for appending as std::fopen does with mode ("a", "ab", "a+b"), without following a
// link. A missing file is created; a file that is a reparse point or has more than one name is
// replaced by a new file, not appended to. Null when neither works.
std::FILE* openFileForAppend(const char* path, const char* mode);
