// The main window's status panel: the selected speaker, the virtual devices' activity, the
// filtering and recording switches and the echo-cancellation warning, drawn as text.
#pragma once

#include <cstdint>

// Set only while paintMainWindow is inside BeginPaint, so that the window procedure can tell the
// erase request of the panel's own paint from the others.
extern volatile uint8_t paintInProgress;
// The echo-cancellation warning line is shown (set and cleared by the audio side's callbacks).
extern volatile uint8_t aecWarningShown;

// Paints the whole client area of mainWindow; on the user-interface thread only.
void paintMainWindow();
