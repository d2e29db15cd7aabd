/*
 * Uninstaller entry point: calls enforceRedirectionTrust first, then passes WinMain's arguments to
 * uninstallWinMain and returns its result as the exit code.
 */
#include <windows.h>

#include "app/common/system_library.h"
#include "setup/uninstaller/uninstaller_steps.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  enforceRedirectionTrust();
  return uninstallWinMain(instance, previous, commandLine, showCommand);
}
