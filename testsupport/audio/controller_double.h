// Recording double of the controller for the audio side's tests: the one GuiInterface object,
// its callbacks (counted), the interface lock and the fatal-error path (counted; it returns).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doubles {

struct ControllerCalls {
  int idleTrayIcon = 0;
  int activeTrayIcon = 0;
  int highConfidenceTrayIcon = 0;
  // The tray icon states shown, in order: "idle", "active", "highConfidence".
  std::vector<std::string> trayIcons;
  int aecWarning = 0;
  int stopAecWarning = 0;
  int registrationTimeouts = 0;
  std::vector<int32_t> progress;
  int fatalErrors = 0;
};

// Zeroes guiInterface, forgets every call and sets homeDirectorySource to null.
void resetController();
ControllerCalls controllerCalls();
// What registrationTimeout answers.
void setRegistrationTimeoutResult(bool result);

}  // namespace doubles
