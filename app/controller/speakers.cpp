// The speaker selection and the start-up value.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// The speaker's files stay on disk. The entries after it move down one place, and every index
// that pointed past it follows its speaker.
void GuiInterface::deleteSpeaker(int32_t index) {
  const char kLogName[] = "GuiInterface::deleteSpeaker";
  // A registration appends an entry when it completes, so the list must not move under it.
  if (registrationInProgress) {
    logLine(LogLevel::Warning, kLogName, "requested to delete speaker while during regisration");
    return;
  }
  if (index <= 0 || index >= configuration.speakerCount) {
    logLine(LogLevel::Error, kLogName, "illegal speaker\n");
    return;
  }
  for (int32_t j = index + 1; j < configuration.speakerCount; ++j) {
    std::memcpy(configuration.speakerNames[j - 1], configuration.speakerNames[j], kTextBytes);
  }
  --configuration.speakerCount;
  if (configuration.lastSpeaker > index) --configuration.lastSpeaker;
  else if (configuration.lastSpeaker == index) configuration.lastSpeaker = 0;
  if (configuration.startupSpeaker > index) --configuration.startupSpeaker;
  else if (configuration.startupSpeaker == index) configuration.startupSpeaker = -1;
  if (currentSpeaker > index) --currentSpeaker;  // the same speaker stays loaded
  else if (currentSpeaker == index) selectSpeaker(0);
  writeConf();
}

bool GuiInterface::myCreateDirectory(const char* path) {
  const std::string whole(path);
  for (size_t end = whole.find('\\'); ; end = whole.find('\\', end + 1)) {
    const std::string part = whole.substr(0, end);
    if (GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CreateDirectoryA(part.c_str(), nullptr)) {
      logLine(LogLevel::Error, "GuiInterface::myCreateDirectory", "Unable to create directory %s",
              part.c_str());
      return false;
    }
    if (end == std::string::npos) return true;
  }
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

void GuiInterface::deleteFromStartUpRegistry() {
  char program[256];
  std::snprintf(program, sizeof program, "%sTalvenor_Oru_ChangeSURegistry.exe", homeDirectory);
  ShellExecuteA(nullptr, "open", program, nullptr, homeDirectory, SW_HIDE);
}
