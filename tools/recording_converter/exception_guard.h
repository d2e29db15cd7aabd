// The converter's guard against exceptions, structured (access violations and the like) or
// C++: either is logged as ERROR "exception caught" and ends the program with status 1.
#pragma once

constexpr int kExceptionStatus = 1;

// Runs body(argc, argv) under the guard and returns its status. Logs under logName, and only
// once the bin folder is known (homeDirectory set), so that no log lands in a stray folder.
int runGuarded(const char* logName, int (*body)(int, char**), int argc, char** argv);
