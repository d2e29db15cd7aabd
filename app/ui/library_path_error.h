// The library-path error dialog's thread: shows that the recordings folder asked for in Options
// could not be created, without blocking the thread that started it.
#pragma once

#include <windows.h>

DWORD WINAPI libraryPathErrorThread(LPVOID unused);
