// The converter's guard against exceptions, structured (access violations and the like) or
// C++: either is logged as ERROR "exception caught" and ends the program with status 1.
#pragma once

constexpr int kExceptionStatus = 1;

// Runs body(argc, argv) under the shared guard of the Windows programs and returns its status,
// or kExceptionStatus when an exception stopped it.
int runConverterGuarded(const char* logName, int (*body)(int, char**), int argc, char** argv);
