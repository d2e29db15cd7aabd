// Registration capture: while the Add Speaker wizard shows its prompts, the registration loop
// records the three parts of a new speaker's recording at 48,000 Hz on a thread of its own,
// reports each second and each finished part to the controller and plays the ding after each
// part. The controller joins the parts; the joined recording then runs through engine channel 0
// in registration mode and gives the speaker's profile.
#include <cstdio>

#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/seam/clock.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file.h"
#include "tools/profile_builder/registration_run.h"

namespace {

const char kLoopName[] = "WaveLib::registrationLoop";
constexpr DWORD kRegistrationRate = 48000;
constexpr WORD kRegistrationBits = 16;
constexpr int32_t kPartSeconds = 60;
constexpr DWORD kSecond = 1000;
constexpr DWORD kIdlePause = 250;  // bounds how late an idle loop sees the stop flag
constexpr size_t kPartPathBytes = 1000;
const char kDingSound[] = "Talvenor_Oru_Ding.wav";

DWORD WINAPI registrationLoopThread(LPVOID parameter) {
  static_cast<WaveLib*>(parameter)->registrationLoop();
  return 0;
}

// One run of the loop on the registration thread.
class RegistrationLoopRun {
 public:
  explicit RegistrationLoopRun(WaveLib& wave) : w_(wave) {}

  void run() {
    w_.captureActive = 0;
    w_.speakerActive = 0;
    w_.refreshMainScreen();
    if (!initialised()) return;
    if (!captureAtRegistrationQuality()) {
      logLine(LogLevel::Error, kLoopName, "can't do registration with low quality format");
      idleUntilStopped();
      return;
    }
    for (;;) {
      startPart();
      if (!recordPart()) return;
      // The user may have left the page meanwhile: the controller's next step (after the third
      // part the processing, which waits for the interface lock) is then not taken.
      if (w_.stopRegistration) return;
      const bool another = guiInterface.registrationTimeout();
      w_.playSampleFile(kDingSound);
      if (!another) break;
    }
    idleUntilStopped();
  }

 private:
  // False when the stop flag ended the wait for the audio side.
  bool initialised() {
    if (!w_.initDone) w_.init();
    while (!w_.initDone && !w_.stopRegistration) {
      Clock::sleep(kIdlePause);
      w_.init();
    }
    return !w_.stopRegistration;
  }

  bool captureAtRegistrationQuality() {
    w_.driverCaptureFormat.nSamplesPerSec = kRegistrationRate;
    w_.driverCaptureFormat.wBitsPerSample = kRegistrationBits;
    w_.driverCaptureFormat.nChannels = 1;
    {
      MutexScope formatLock(w_.formatMutex);
      MutexScope channelLock(w_.channelMutex);
      int32_t rate = kRegistrationRate;
      uint8_t sixteenBit = 1;
      w_.checkAndAdjustNewInFormat(rate, sixteenBit);
    }
    return w_.waveInFormat.nSamplesPerSec == kRegistrationRate &&
           w_.waveInFormat.wBitsPerSample == kRegistrationBits;
  }

  void idleUntilStopped() {
    while (!w_.stopRegistration) Clock::sleep(kIdlePause);
  }

  // Starts the capture into the current part's file. A part that cannot be started is timed and
  // reported all the same; the controller finds its file missing or short.
  void startPart() {
    char path[kPartPathBytes];
    const int length = std::snprintf(path, sizeof path, "%s..\\audio\\%s-%d", homeDirectory,
                                     guiInterface.registrationName, guiInterface.registrationStep);
    w_.captureActive = 1;
    w_.refreshMainScreen();
    const bool fits = length > 0 && static_cast<size_t>(length) < sizeof path;
    if (!fits || !w_.startCapture(true, path)) {
      logLine(LogLevel::Error, kLoopName, "error in startCapture\n");
      w_.captureActive = 0;
      w_.refreshMainScreen();
    }
  }

  // Sixty seconds of the part, each reported; the capture is stopped at the end. False when the
  // stop flag ended the part (the loop then ends).
  bool recordPart() {
    for (int32_t second = 1; second <= kPartSeconds; ++second) {
      Clock::sleep(kSecond);
      if (w_.stopRegistration) {
        stopPartCapture();
        return false;
      }
      guiInterface.increaseRegisgrationProgressBar(second);
    }
    stopPartCapture();
    return true;
  }

  void stopPartCapture() {
    if (!w_.captureActive) return;
    w_.stopCapture(true);
    w_.captureActive = 0;
    w_.refreshMainScreen();
  }

  WaveLib& w_;
};

}  // namespace

void WaveLib::startRegistrationLoopInNewThread() {
  // A loop still running from an earlier start would share the devices with the new one.
  stopRegistrationLoop();
  stopRegistration = 0;
  registrationThreadHandle = CreateThread(nullptr, 0, registrationLoopThread, this, 0, nullptr);
  if (registrationThreadHandle == nullptr) {
    logLine(LogLevel::Error, "WaveLib::startRegistrationLoopInNewThread", "error in creating thread\n");
  }
}

void WaveLib::stopRegistrationLoop() {
  if (registrationThreadHandle == nullptr) return;
  stopRegistration = 1;
  WaitForSingleObject(registrationThreadHandle, INFINITE);
  CloseHandle(registrationThreadHandle);
  registrationThreadHandle = nullptr;
}

void WaveLib::registrationLoop() {
  guardedAudio(kLoopName, [this] { RegistrationLoopRun(*this).run(); });
}

bool WaveLib::processRegistrationFile(const char* path, uint8_t** profile, uint32_t* size) {
  std::FILE* file = openFileForReading(path, "rb");
  if (file == nullptr) {
    logLine(LogLevel::Error, "WaveLib::processRegistrationFile", "error opening registration file %s\n",
            path);
    return false;
  }
  // Channel 0 was opened at the registration's 16-bit capture format: a frame of frameBytes[0].
  const int32_t frame = frameBytes[0];
  const bool built =
      frame > 0 && runRegistration(file, 0, static_cast<uint32_t>(frame / 2), profile, size) ==
                       RegistrationRun::kBuilt;
  std::fclose(file);
  return built;
}

bool WaveLib::buildProfileFromRecording(const char* rawPath, uint8_t** profile, uint32_t* size) {
  MutexScope channelLock(channelMutex);
  initChannel(0, true);
  const bool built = processRegistrationFile(rawPath, profile, size);
  closeChannel(0);
  return built;
}
