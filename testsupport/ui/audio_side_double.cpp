/*
 * Replaces the audio side of the controller with counting fakes: the global waveLib and recording,
 * device lists, a driver-loop thread, a registration thread and profile building. Each entry point
 * adds to the AudioSideCalls record under callsMutex; tests read a copy with audioSideCalls and
 * clear it with resetAudioSide. The driver thread waits for quitDriverLoop, sleeps the stop delay
 * and then sets guiInterface.driverLoopEnded, unless the environment sends it down the fatal-error
 * path. The registration thread writes one part file per round, reports sixty progress steps, and
 * runs another round while guiInterface.registrationTimeout() returns true. It ends only once
 * stopRegistrationLoop sets stopRegistration and joins it.
 */
#include "testsupport/ui/audio_side_double.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "app/controller/audio_side.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

// Shared with the threads below, which set and read its flags without taking callsMutex.
WaveLib waveLib;
Recording recording;

namespace {

// Guards calls; resetAudioSide also holds it while it replaces the device lists and the
// registration script.
std::mutex callsMutex;
doubles::AudioSideCalls calls;
// These start values match resetAudioSide's defaults: one capture device and one playback device.
std::vector<std::string> captureNames{"Microphone"};
std::vector<std::string> playbackNames{"Speakers"};
// The environment can set the stop delay of a double linked into a whole program.
uint32_t stopDelayMs = [] {
  const char* value = std::getenv("TALVENOR_TEST_DRIVER_STOP_MS");
  return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0u;
}();

// A whole program's first driver loop can meet a failure, so that its tests see the fatal-error
// path taken on a thread other than the window's; with the value 2 a second thread fails as well.
// A restarted ("emergency") instance runs on.
bool faultInDriverLoop() {
  // Any value of the variable counts here; only the exact text "2" adds the second failure in
  // driverLoop.
  return std::getenv("TALVENOR_TEST_FAULT_IN_DRIVER_LOOP") != nullptr &&
         std::strstr(GetCommandLineA(), "emergency") == nullptr;
}

DWORD WINAPI secondFailingThread(void*) {
  // The 200 ms wait lets the first failure, code 1, be under way before this thread reports code
  // 2.
  Sleep(200);
  handleFatalError(2);
  return 0;
}

DWORD WINAPI driverLoop(void*) {
  if (faultInDriverLoop()) {
    // getenv cannot return null here because faultInDriverLoop has just found the variable. The
    // handle is closed at once, so the thread is never joined.
    if (std::strcmp(std::getenv("TALVENOR_TEST_FAULT_IN_DRIVER_LOOP"), "2") == 0) {
      CloseHandle(CreateThread(nullptr, 0, secondFailingThread, nullptr, 0, nullptr));
    }
    // If handleFatalError returns, the loop below still runs as usual.
    handleFatalError(1);
  }
  while (!waveLib.quitDriverLoop) Sleep(5);
  Sleep(stopDelayMs);
  // This is set only after the delay, so with a long delay a test still sees 0 for a while after
  // it asks the loop to quit.
  guiInterface.driverLoopEnded = 1;
  return 0;
}

// Gives entries ids 0, 1, … in list order and stops at kMaxListedDevices. Example: {"Mic", "Line"}
// gives ids 0 and 1 and a count of 2; an empty list returns false.
bool fillList(const std::vector<std::string>& names, WaveDeviceEntry* entries, uint32_t* count) {
  *count = 0;
  for (const std::string& name : names) {
    if (*count == kMaxListedDevices) break;
    WaveDeviceEntry& entry = entries[(*count)++];
    // The count has already been incremented, hence the -1.
    entry.deviceId = *count - 1;
    std::strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
  }
  return *count > 0;
}

}  // namespace

WaveLib::WaveLib() {}
WaveLib::~WaveLib() {}
void WaveLib::printSysError() {}
void WaveLib::refreshMainScreen() {}
bool WaveLib::fillPotentialWaveInDevices() {
  return fillList(captureNames, waveInDevices, &waveInDeviceCount);
}
bool WaveLib::fillPotentialWaveOutDevices() {
  return fillList(playbackNames, waveOutDevices, &waveOutDeviceCount);
}

// Microphone data is dropped.
void Recording::writeMicData(const uint8_t*, int32_t) {}

// The first argument is ignored; each start's filtering flag is recorded in order.
void startDriverLoopInNewThread(uint8_t, uint8_t filtering) {
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    ++calls.driverLoopStarts;
    calls.filteringFlags.push_back(filtering);
  }
  // Cleared before the thread exists, so a flag left set by an earlier loop does not end the new
  // one at once.
  waveLib.quitDriverLoop = 0;
  waveLib.driverLoopThreadHandle = CreateThread(nullptr, 0, driverLoop, nullptr, 0, nullptr);
}

void initCallRecording() {
  std::lock_guard<std::mutex> lock(callsMutex);
  ++calls.recordingInits;
}

void storeRecordingParameters() {
  std::lock_guard<std::mutex> lock(callsMutex);
  ++calls.recordingParameterStores;
}

namespace {

// Read by the registration thread when it starts and by buildProfileFromRecording; changed by
// setRegistrationScript and resetAudioSide.
doubles::RegistrationScript registrationScript;

// The registration thread: three parts of sixty short "seconds" each, written at once as files.
DWORD WINAPI registrationLoop(void*) {
  waveLib.captureActive = 0;
  waveLib.speakerActive = 0;
  // A copy, so a script changed while the thread runs affects only later starts.
  const doubles::RegistrationScript script = registrationScript;
  for (;;) {
    // The part number comes from the GUI each round and indexes partBytes, so it has to be 0 to 2.
    const int part = guiInterface.registrationStep;
    // The default missingPart of -1 means every part gets its file.
    if (part != script.missingPart) {
      const std::string path = std::string(homeDirectory) + "..\\audio\\" +
                               guiInterface.registrationName + "-" + std::to_string(part);
      std::string bytes(script.partBytes[part], '\0');
      for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(doubles::partByte(part, i));
      // A file that cannot be opened is skipped; progress is still reported.
      if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
      }
    }
    waveLib.captureActive = 1;
    for (int second = 1; second <= 60; ++second) {
      Sleep(script.secondMs);
      // Checked after each sleep, so a stop ends the thread within one secondMs and the rest of
      // the part is not reported.
      if (waveLib.stopRegistration) {
        waveLib.captureActive = 0;
        return 0;
      }
      {
        std::lock_guard<std::mutex> lock(callsMutex);
        // Stored before the GUI call, so a test that sees the progress can read the same step from
        // audioSideCalls.
        calls.lastSecondReported = second;
      }
      guiInterface.increaseRegisgrationProgressBar(second);
    }
    waveLib.captureActive = 0;
    // Both ways out of the thread wait on stopRegistration, so it ends only through
    // stopRegistrationLoop.
    if (!guiInterface.registrationTimeout()) break;
  }
  while (!waveLib.stopRegistration) Sleep(5);
  return 0;
}

}  // namespace

void startRegistrationLoopInNewThread() {
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    ++calls.registrationStarts;
    // Reset, so a test sees 0 until the new thread reports its first step.
    calls.lastSecondReported = 0;
  }
  waveLib.stopRegistration = 0;
  waveLib.registrationThreadHandle = CreateThread(nullptr, 0, registrationLoop, nullptr, 0, nullptr);
}

void stopRegistrationLoop() {
  // With no thread there is nothing to stop, and registrationStops is not counted.
  if (waveLib.registrationThreadHandle == nullptr) return;
  waveLib.stopRegistration = 1;
  // Joined before the handle is closed; clearing the handle makes a second stop do nothing.
  WaitForSingleObject(waveLib.registrationThreadHandle, INFINITE);
  CloseHandle(waveLib.registrationThreadHandle);
  waveLib.registrationThreadHandle = nullptr;
  std::lock_guard<std::mutex> lock(callsMutex);
  ++calls.registrationStops;
}

// A file that cannot be read gives an empty recording, which is below the default minimumSpeech of
// 1, so no profile is built. The caller owns the malloc'd profile; on false, *profile and *size
// are left as they were.
bool buildProfileFromRecording(const char* rawPath, uint8_t** profile, uint32_t* size) {
  std::string recording;
  if (std::FILE* file = std::fopen(rawPath, "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) recording.append(buffer, n);
    std::fclose(file);
  }
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    ++calls.profileBuilds;
    calls.lastRecording = recording;
  }
  bool built = false;
  // Example: with the default script, three full parts give a 2880-byte recording and a 100-byte
  // profile.
  if (recording.size() >= registrationScript.minimumSpeech) {
    *size = registrationScript.profileBytes;
    *profile = static_cast<uint8_t*>(std::malloc(*size));
    for (uint32_t i = 0; i < *size; ++i) (*profile)[i] = doubles::profileByte(i);
    built = true;
  }
  return built;
}

namespace doubles {

void setRegistrationScript(const RegistrationScript& script) { registrationScript = script; }

void resetAudioSide(const std::vector<std::string>& captureDevices,
                    const std::vector<std::string>& playbackDevices) {
  std::lock_guard<std::mutex> lock(callsMutex);
  // This also resets the script, so call setRegistrationScript after resetAudioSide, not before.
  calls = AudioSideCalls{};
  registrationScript = RegistrationScript{};
  captureNames = captureDevices;
  playbackNames = playbackDevices;
}

// A copy taken under the lock, so the counts stay consistent while threads run.
AudioSideCalls audioSideCalls() {
  std::lock_guard<std::mutex> lock(callsMutex);
  return calls;
}

// driverLoop reads this only after it sees the quit flag, so it can still be changed after the
// loop has started.
void setDriverLoopStopDelay(uint32_t milliseconds) { stopDelayMs = milliseconds; }

}  // namespace doubles
