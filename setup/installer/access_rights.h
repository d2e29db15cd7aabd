// Access rights of the install tree for the built-in Users group (S-1-5-32-545): write access
// only where the programs write while they run under an ordinary user's account. Each grant is
// merged into the access list the object inherits. False when a list cannot be read or set.
#pragma once

// "log", "audio", "recordings": modify rights, inherited by all subfolders and files.
bool grantUsersModify(const char* folder);
// "bin": creating files in it, and modify rights on the files created there at run time
// (configuration and lock files), whoever created them.
bool grantUsersRunTimeFiles(const char* binFolder);
// An installed program file: Users may only read and run it, whatever the folder grants.
bool restrictToReadAndRun(const char* programFile);
