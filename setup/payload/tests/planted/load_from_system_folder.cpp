// Loads the DLL named on its command line the way the tray program loads its system DLLs: the
// search restricted, the DLL taken from the system folder only. Unlike the tray program it has no
// manifest of its own, so a manifest file beside it can still send that load to its own folder.
#include "app/common/system_library.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  restrictDllSearch();
  return loadSystemLibrary(argv[1]) != nullptr ? 0 : 1;
}
