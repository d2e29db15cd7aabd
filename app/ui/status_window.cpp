/*
 * Paints the main window's status panel in one pass per paint request: a speaker line, the two
 * device rows, the filtering and recording switches and an optional warning, split by three
 * separators. Rows sit at multiples of lineHeight and values in a second column 33 character
 * widths in, so they line up whatever the font. paintInProgress is raised only around BeginPaint,
 * and aecWarningShown is read once near the end.
 */
#include "app/ui/status_window.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/audio/wave_lib.h"
#include "app/common/guard.h"
#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"
#include "app/ui/main_window.h"
#include "app/ui/ui_text.h"

volatile uint8_t paintInProgress = 0;
volatile uint8_t aecWarningShown = 0;

namespace {

constexpr COLORREF kTextBackground = RGB(245, 245, 245);
constexpr COLORREF kLabelColour = RGB(0, 0, 0);
constexpr COLORREF kOnColour = RGB(0, 204, 0);
constexpr COLORREF kOffColour = RGB(255, 0, 0);

constexpr int kSpeakerIsText = 1;
constexpr int kNoSpeakerText = 2;
constexpr int kMicrophoneText = 3;
constexpr int kSpeakerText = 4;
constexpr int kDeviceOnText = 5;
constexpr int kRecordingIsText = 10;
constexpr int kFilteringIsText = 11;
constexpr int kEnabledText = 12;
constexpr int kDisabledText = 13;
const char kAecWarning[] = "AEC is temporarily disabled!";

// The handler given to runGuarded for the paint; it passes status 1 to handleFatalError.
void fatal() { handleFatalError(1); }

// A line from its point to the client area's right and bottom edges, clipped there.
void drawLine(HDC context, const RECT& client, int x, int y, const char* line) {
  RECT box = {x, y, client.right, client.bottom};
  DrawTextA(context, line, -1, &box, DT_SINGLELINE | DT_LEFT | DT_NOPREFIX);
}

// Unlike drawLine, it sets its own colour and is not clipped to the client area.
void writeText(HDC context, int x, int y, const char* line, COLORREF colour) {
  SetTextColor(context, colour);
  TextOutA(context, x, y, line, static_cast<int>(std::strlen(line)));
}

void separator(HDC context, const RECT& client, int y) {
  MoveToEx(context, 0, y, nullptr);
  LineTo(context, client.right, y);
}

void writeSwitch(HDC context, int x, int y, bool on) {
  writeText(context, x, y, text(on ? kEnabledText : kDisabledText), on ? kOnColour : kOffColour);
}

}  // namespace

void paintMainWindow() {
  runGuarded("paintMainWindow", fatal, [] {
    const int w = charWidth;
    const int h = lineHeight;
    // Fractional places are computed in floating point and cut toward zero.
    const int x0 = static_cast<int>(w * 0.5);
    // With lineHeight 16, halfLine8 = 136 puts the filtering row just below the separator at 128,
    // and halfLine12 = 200 puts the warning below the one at 192.
    const int halfLine8 = static_cast<int>(h * 8.5);
    const int halfLine12 = static_cast<int>(h * 12.5);
    const int column2 = 33 * w;

    PAINTSTRUCT paint;
    // BeginPaint can send the erase-background message before it returns, so the flag covers
    // exactly that call.
    paintInProgress = 1;
    HDC context = BeginPaint(mainWindow, &paint);
    paintInProgress = 0;
    RECT client;
    GetClientRect(mainWindow, &client);
    SetBkColor(context, kTextBackground);
    // OPAQUE fills each string's cell with kTextBackground.
    SetBkMode(context, OPAQUE);

    const GuiInterface& gui = guiInterface;
    char speakerLine[256];
    // The index is checked against kSpeakerSlots before speakerNames is read; any other value,
    // such as -1, shows the no-speaker text instead.
    if (gui.currentSpeaker >= 0 && gui.currentSpeaker < kSpeakerSlots) {
      // %.254s caps the name, and snprintf cuts the whole line to 255 characters plus its
      // terminator.
      std::snprintf(speakerLine, sizeof speakerLine, "%s %.254s", text(kSpeakerIsText),
                    gui.configuration.speakerNames[gui.currentSpeaker]);
    } else {
      std::snprintf(speakerLine, sizeof speakerLine, "%s", text(kNoSpeakerText));
    }
    drawLine(context, client, x0, h, speakerLine);
    separator(context, client, 3 * h);

    // drawLine sets no colour, so both labels take this black.
    SetTextColor(context, kLabelColour);
    drawLine(context, client, x0, 4 * h, text(kMicrophoneText));
    drawLine(context, client, x0, 6 * h, text(kSpeakerText));
    separator(context, client, 8 * h);
    writeText(context, x0, halfLine8, text(kFilteringIsText), kLabelColour);
    writeText(context, x0, 10 * h, text(kRecordingIsText), kLabelColour);

    // The devices' rows have no text for "off".
    if (waveLib.captureActive) writeText(context, column2, 4 * h, text(kDeviceOnText), kOnColour);
    if (waveLib.speakerActive) writeText(context, column2, 6 * h, text(kDeviceOnText), kOnColour);
    writeSwitch(context, column2, halfLine8, gui.filteringEnabled != 0);
    writeSwitch(context, column2, 10 * h, gui.recordingEnabled != 0);
    separator(context, client, 12 * h);

    if (aecWarningShown) writeText(context, x0, halfLine12, kAecWarning, kOffColour);
    EndPaint(mainWindow, &paint);
  });
}
