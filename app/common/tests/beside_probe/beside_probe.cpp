// A DLL that lies only in the test programs' folder: where the ordinary search looks first, and
// where a load from the system folder must never look.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
