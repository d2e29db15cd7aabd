// Files in the folders that every user of the machine may write to ("log", "audio", "recordings",
// "bin"): a program never writes through a name that another user left there, such as a hard
// link to a file of the writer's own, nor works in a folder that another user turned into a link
// or mount point. Each call opens the file's folder without following a link (below the install
// folder, the parent of the program's bin folder, one folder at a time from there), checks that
// it is a real folder and works relative to that handle (shared_folder_win32.h); a folder found
// to be a link fails the call. The system's side is behind a seam, as the log mutexes':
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

// Opens an existing file for reading as std::fopen does with mode ("r", "rb").
std::FILE* openFileForReading(const char* path, const char* mode);

// openFileForReading of a plain file with one name only: for what leaves the machine or is read
// with more rights than the user who could have put it there.
std::FILE* openPlainFileForReading(const char* path, const char* mode);

// Removes the file (or a link's name) at path; false when nothing was removed.
bool removeSharedFile(const char* path);

// Renames the file at from to to, both in the same folder; a file under to is replaced only
// when replace is set, and a folder there never. False when nothing was renamed.
bool renameSharedFile(const char* from, const char* to, bool replace);
