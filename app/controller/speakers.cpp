// The speaker selection and the start-up value.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "app/controller/audio_side.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

void GuiInterface::selectSpeaker(int32_t index) {
  const char kLogName[] = "GuiInterface::selectSpeaker";
  if (registrationInProgress) {
    logLine(LogLevel::Warning, kLogName, "requested to select speaker while during regisration");
    return;
  }
  if (index < 0 || index >= configuration.speakerCount) {
    logLine(LogLevel::Error, kLogName, "invalid speaker %d\n", index);
    return;
  }
  currentSpeaker = index;
  configuration.lastSpeaker = index;
  storeRecordingParameters();
  writeConf();
  talvenorOn();
}

// The start-up entry program needs administrator rights, which the shell's start asks for; the
// tray program does not wait for it.
void GuiInterface::insertIntoStartUpRegistry() {
  char program[256];
  char arguments[256];
  std::snprintf(program, sizeof program, "%sTalvenor_Oru_ChangeSURegistry.exe", homeDirectory);
  std::snprintf(arguments, sizeof arguments, "\"%sTalvenor_Oru.exe\" hidden", homeDirectory);
  ShellExecuteA(nullptr, "open", program, arguments, homeDirectory, SW_HIDE);
}
