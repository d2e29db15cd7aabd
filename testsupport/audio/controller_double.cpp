/*
 * Stands in for the tray program's controller in tests: it defines the globals the audio side
 * links against and gives GuiInterface bodies that only record each call in one shared
 * ControllerCalls under callsMutex. resetController clears the record, the observer and
 * guiInterface's bytes, and controllerCalls hands back a copy taken under the lock. The two
 * registration methods also pass a position to an optional observer, and lockGui and unlockGui
 * share a recursive mutex, so one thread may lock it again before unlocking.
 */
#include "testsupport/audio/controller_double.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "app/controller/gui_interface.h"

GuiInterface guiInterface;
HANDLE trayMutex = nullptr;
HWND mainWindow = nullptr;
char* homeDirectorySource = nullptr;

namespace {

std::mutex callsMutex;
doubles::ControllerCalls calls;
std::function<void(int32_t)> registrationObserver;
std::recursive_mutex interfaceLock;

// Every recording goes through here so that each change to calls happens under callsMutex, the
// lock controllerCalls also takes to copy it.
template <typename Change>
void record(Change change) {
  std::lock_guard<std::mutex> lock(callsMutex);
  change(calls);
}

}  // namespace

namespace doubles {

void resetController() {
  // Zeroes the object's raw bytes rather than assigning a new one, so every field starts at zero
  // whatever its own initialisers are.
  std::memset(static_cast<void*>(&guiInterface), 0, sizeof guiInterface);
  homeDirectorySource = nullptr;
  std::lock_guard<std::mutex> lock(callsMutex);
  calls = ControllerCalls{};
  registrationObserver = nullptr;
}

ControllerCalls controllerCalls() {
  std::lock_guard<std::mutex> lock(callsMutex);
  return calls;
}

void setRegistrationObserver(std::function<void(int32_t)> observer) {
  std::lock_guard<std::mutex> lock(callsMutex);
  registrationObserver = std::move(observer);
}

}  // namespace doubles

void GuiInterface::showIdleTrayIcon() {
  record([](auto& c) {
    ++c.idleTrayIcon;
    c.trayIcons.push_back("idle");
  });
}
void GuiInterface::showActiveTrayIcon() {
  record([](auto& c) {
    ++c.activeTrayIcon;
    c.trayIcons.push_back("active");
  });
}
void GuiInterface::showHighConfidenceTrayIcon() {
  record([](auto& c) {
    ++c.highConfidenceTrayIcon;
    c.trayIcons.push_back("highConfidence");
  });
}
void GuiInterface::displayAECWarning() { record([](auto& c) { ++c.aecWarning; }); }
void GuiInterface::stopDisplayAECWarning() { record([](auto& c) { ++c.stopAecWarning; }); }

bool GuiInterface::registrationTimeout() {
  // The observer is copied under the lock and called after it is released, so an observer that
  // calls controllerCalls or setRegistrationObserver does not deadlock on callsMutex.
  std::function<void(int32_t)> observer;
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    ++calls.registrationTimeouts;
    observer = registrationObserver;
  }
  // The observer receives 0 for a timeout and the position for a progress step.
  if (observer) observer(0);
  constexpr int32_t kPartCount = 3;
  // Counts up from registrationStep's current value: starting from 0, successive calls return
  // true, true, then false.
  return ++registrationStep < kPartCount;
}

void GuiInterface::increaseRegisgrationProgressBar(int32_t position) {
  std::function<void(int32_t)> observer;
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.progress.push_back(position);
    observer = registrationObserver;
  }
  if (observer) observer(position);
}

bool lockGui() {
  interfaceLock.lock();
  return true;
}

void unlockGui() { interfaceLock.unlock(); }

void handleFatalError(int32_t) { record([](auto& c) { ++c.fatalErrors; }); }
