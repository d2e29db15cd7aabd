// The audio side's calls into the window code that show the echo-cancellation warning and drive
// the registration pages. They run on the audio threads and never wait for the user-interface
// thread.
#include "app/common/guard.h"
#include "app/controller/gui_interface.h"
#include "app/ui/speaker_dialogs.h"
#include "app/ui/status_window.h"

namespace {

constexpr int32_t kPartCount = 3;

void fatal() { handleFatalError(1); }

}  // namespace

void GuiInterface::displayAECWarning() {
  aecWarningShown = 1;
  InvalidateRect(mainWindow, nullptr, TRUE);
}

void GuiInterface::stopDisplayAECWarning() {
  aecWarningShown = 0;
  InvalidateRect(mainWindow, nullptr, TRUE);
}

bool GuiInterface::registrationTimeout() {
  bool another = false;
  runGuarded("GuiInterface::registrationTimeout", fatal, [&] {
    ++registrationStep;
    if (registrationStep < kPartCount) {
      presentNextQuestion(nullptr, false, registrationPrompts[registrationStep], -1);
      another = true;
    } else {
      presentNextQuestion(nullptr, false, nullptr, -1);
    }
  });
  return another;
}

void GuiInterface::increaseRegisgrationProgressBar(int32_t position) {
  runGuarded("GuiInterface::increaseRegisgrationProgressBar", fatal,
             [&] { presentNextQuestion(nullptr, false, nullptr, position); });
}
