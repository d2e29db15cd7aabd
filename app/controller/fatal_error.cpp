// The fatal-error path: the program cannot go on. It stops every further controller call, gives
// up the lock file and ends the process.
#include "app/controller/gui_interface.h"

void handleFatalError(int32_t) {
  if (fatalErrorMutex != nullptr) WaitForSingleObject(fatalErrorMutex, INFINITE);
  isExiting = 1;
  guiInterface.removeLockFile();
  ExitProcess(0);
}
