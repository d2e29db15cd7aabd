// Starting a program from the elevated installer with the rights of the interactive user.
#pragma once

// Asks the desktop's shell, which runs with the user's own rights, to open program; where that
// is not possible (no desktop shell to ask) the installer's own shell call opens it. The result
// is not reported.
void startAsInteractiveUser(const char* program, const char* parameters, const char* folder, int showCommand);
