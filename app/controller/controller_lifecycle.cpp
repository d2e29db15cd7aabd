// The controller's preparation at start-up and its shut-down at a normal exit.
#include <cstdio>

#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"

namespace {
// Texts 99, 100 and 101 of the language row become the three registration prompts.
constexpr int kFirstPromptText = 99;
}  // namespace

void GuiInterface::init() {
  speakerProfileData = nullptr;
  // A fresh default record is written at once, so the next start finds a main file.
  if (!readConfWithUpgrade()) {
    initConfiguration();
    writeConf();
  }
  // Example: startupSpeaker 2 selects entry 2, while -1 selects lastSpeaker.
  selectSpeaker(configuration.startupSpeaker == -1 ? configuration.lastSpeaker
                                                   : configuration.startupSpeaker);
  updateCheckThread = nullptr;
  recordingEnabled = 0;
  filteringEnabled = 0;
  const int32_t language = configuration.currentLanguage;
  for (int i = 0; i < 3; ++i) {
    // currentLanguage indexes the text table directly. snprintf cuts each prompt to its buffer.
    std::snprintf(registrationPrompts[i], sizeof registrationPrompts[i], "%s",
                  myStrings.strings[language][kFirstPromptText + i]);
  }
}

// The update check and the driver loop are stopped and joined first. Only then are the
// configuration written and the lock file removed, which comes last.
void GuiInterface::exit() {
  if (updateCheckThread != nullptr) {
    stopUpdateCheck = 1;
    WaitForSingleObject(updateCheckThread, INFINITE);
    CloseHandle(updateCheckThread);
    updateCheckThread = nullptr;
  }
  if (registrationInProgress) {
    abortQuestions();
    abortRegistration();
  }
  waveLib.quitDriverLoop = 1;
  if (waveLib.driverLoopThreadHandle != nullptr) {
    WaitForSingleObject(waveLib.driverLoopThreadHandle, INFINITE);
    CloseHandle(waveLib.driverLoopThreadHandle);
    waveLib.driverLoopThreadHandle = nullptr;
  }
  writeConf();
  removeLockFile();
}
