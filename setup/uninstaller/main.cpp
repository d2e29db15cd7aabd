#include <windows.h>

#include "setup/uninstaller/uninstaller_steps.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  return uninstallWinMain(instance, previous, commandLine, showCommand);
}
