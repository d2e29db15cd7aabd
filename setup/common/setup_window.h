// The skeleton both setup programs run on: a hidden main window that owns every dialog, and one
// modal dialog per step, each shown by a thread of its own.
#pragma once

#include <windows.h>

using StepThread = DWORD(WINAPI*)(LPVOID);

// Registers "TALVENORSETUPMAIN", creates, shows, hides and brings forward the hidden window
// "Setup Talvenor", starts firstStep and runs the message loop. 0 when the window cannot be
// created, else the quit message's code.
int runSetupSkeleton(HINSTANCE instance, int showCommand, StepThread firstStep);

void registerSetupWindowClass(HINSTANCE instance);
LRESULT CALLBACK setupWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Starts a step on a new thread; its handle is not kept.
void startStep(StepThread step);

// Shows a dialog modally, owned by the hidden main window. When it cannot be created the
// program says so and ends.
void showStepDialog(int dialogId, DLGPROC procedure);

// Topmost without moving, then brought to the front: the start of every dialog.
void raiseDialog(HWND dialog);
void bringDialogToFront();

// Ends the whole program, every thread with it, with exit status 0.
[[noreturn]] void endProgram();
