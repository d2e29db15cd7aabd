#include <windows.h>

#include "app/common/system_library.h"
#include "setup/installer/installer_steps.h"

// enforceRedirectionTrust runs first; setupWinMain then receives WinMain's arguments unchanged.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  enforceRedirectionTrust();
  return setupWinMain(instance, previous, commandLine, showCommand);
}
