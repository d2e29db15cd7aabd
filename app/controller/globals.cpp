// The tray program's program-wide objects shared by the controller and the window code.
#include "app/controller/gui_interface.h"

GuiInterface guiInterface;

volatile uint8_t isExiting = 0;
HANDLE guiMutex = nullptr;
HANDLE fatalErrorMutex = nullptr;
HANDLE trayMutex = nullptr;
HWND mainWindow = nullptr;
char* homeDirectorySource = nullptr;
