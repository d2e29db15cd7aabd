// Starting a program from the elevated installer with the rights of the interactive user.
#pragma once

// Asks the desktop's shell, which runs with the user's own rights, to open program. Where there
// is no desktop shell to ask, the program is not started (the installer never starts it itself:
// it would run with administrator rights); the Run value starts it at the next logon. The result
// is not reported.
void startAsInteractiveUser(const char* program, const char* parameters, const char* folder, int showCommand);
