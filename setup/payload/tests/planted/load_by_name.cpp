// Loads the DLL named on its command line by its bare name, leaving the search to the system:
// run from a folder with a planted DLL, it shows whether the search takes the file beside it.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return LoadLibraryA(argv[1]) != nullptr ? 0 : 1;
}
