#include <windows.h>

#include "setup/installer/installer_steps.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  return setupWinMain(instance, previous, commandLine, showCommand);
}
