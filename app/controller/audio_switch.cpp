// The controller changes the audio side only by restarting its driver loop.
#include "app/audio/wave_lib.h"
#include "app/common/guard.h"
#include "app/controller/audio_side.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

namespace {

constexpr DWORD kFirstStopWaitMs = 3000;
constexpr DWORD kSecondStopWaitMs = 18000;

void fatal() { handleFatalError(1); }

// A reason to refuse a switch: when it holds, its WARNING is logged and nothing changes.
struct Refusal {
  bool holds;
  const char* warning;
};

// Checks the refusals in order; when none holds, sets flag to wanted and restarts the audio side.
template <size_t N>
void runSwitch(const char* logName, uint8_t& flag, uint8_t wanted, const Refusal (&refusals)[N]) {
  runGuarded(logName, fatal, [&] {
    for (const Refusal& refusal : refusals) {
      if (refusal.holds) {
        logLine(LogLevel::Warning, logName, "%s", refusal.warning);
        return;
      }
    }
    flag = wanted;
    guiInterface.talvenorOn();
  });
}

}  // namespace

void GuiInterface::talvenorOn() {
  driverLoopEnded = 0;
  waveLib.quitDriverLoop = 1;
  if (waveLib.driverLoopThreadHandle != nullptr) {
    if (WaitForSingleObject(waveLib.driverLoopThreadHandle, kFirstStopWaitMs) == WAIT_TIMEOUT &&
        !driverLoopEnded &&
        WaitForSingleObject(waveLib.driverLoopThreadHandle, kSecondStopWaitMs) == WAIT_TIMEOUT &&
        !driverLoopEnded) {
      logLine(LogLevel::Error, "GuiInterface::talvenorOn",
              "Can not wait for driver Loop - must restart application");
      handleFatalError(1);
      // The fatal-error path came back (its dialog could not be shown) and the program is
      // ending. The old loop may still run: no second loop beside it.
      return;
    }
    CloseHandle(waveLib.driverLoopThreadHandle);
    waveLib.driverLoopThreadHandle = nullptr;
  }
  audioOn = 1;
  startDriverLoopInNewThread(audioOn, filteringEnabled);
}

void GuiInterface::startAudioFiltering() {
  const Refusal refusals[] = {
      {filteringEnabled != 0, "requested to start audio filtering while already filtering"},
      {registrationInProgress != 0, "requested to start audio filtering while during regisration"},
  };
  runSwitch("GuiInterface::startAudioFiltering", filteringEnabled, 1, refusals);
}

void GuiInterface::stopAudioFiltering() {
  const Refusal refusals[] = {
      {filteringEnabled == 0, "requested to stop audio filtering while already not filtering"},
      {registrationInProgress != 0, "requested to stop audio filtering while during regisration"},
  };
  runSwitch("GuiInterface::stopAudioFiltering", filteringEnabled, 0, refusals);
}

void GuiInterface::startRecord() {
  const Refusal refusals[] = {
      {recordingEnabled != 0, "requested to start record while already in record"},
      {audioOn == 0, "requested to start record while talvenor is Off"},
      {registrationInProgress != 0, "requested to start record while during regisration"},
  };
  runSwitch("GuiInterface::startRecord", recordingEnabled, 1, refusals);
}

void GuiInterface::stopRecord() {
  const Refusal refusals[] = {
      {recordingEnabled == 0, "requested to stop record while already not recording"},
      {audioOn == 0, "requested to stop record while talvenor is Off"},
      {registrationInProgress != 0, "requested to stop record while during regisration"},
  };
  runSwitch("GuiInterface::stopRecord", recordingEnabled, 0, refusals);
}
