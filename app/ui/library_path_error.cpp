// Stand-in until the message dialogs arrive with their library-path error dialog: shows nothing.
#include "app/ui/library_path_error.h"

DWORD WINAPI libraryPathErrorThread(LPVOID) { return 1; }
