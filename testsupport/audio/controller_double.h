// Recording double of the controller for the audio side's tests: the one GuiInterface object,
// its callbacks (counted), the interface lock and the fatal-error path (counted; it returns).
#pragma once

#include <cstdint>
#include <functional>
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
// registrationTimeout answers as the controller does: the registration step advances, and the
// answer is true while another part follows. The observer, when set, runs on the registration
// thread after each progress report (with its position, 1 to 60) and at the start of each
// registrationTimeout (with 0).
void setRegistrationObserver(std::function<void(int32_t)> observer);

}  // namespace doubles
