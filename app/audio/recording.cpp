#include "app/audio/recording.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/seam/clock.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file_win32.h"

namespace {

constexpr uint64_t kContinuationMs = 500;
constexpr UINT kStopDelayMs = 500;
constexpr uint64_t kAllowedLagMs = 200;
constexpr uint64_t kSilenceBlockMs = 10;
constexpr size_t kNameBytes = 256;

// Copies text into a fixed field, cut to fit and always terminated.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
  const size_t length = strnlen(text, N - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

bool fileExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// A set file's name inside the recordings folder: its path without the folder and separator.
const char* entryOf(const char* path, const char* folder) { return path + std::strlen(folder) + 1; }

}  // namespace

// Creates one file of a fresh set anew inside the held recordings folder, never through a link
// that another user put under its name. A failed open is logged, and a file that it left behind
// (the file can be created and its stream still fail) is removed.
std::FILE* Recording::openSetFile(const char* path) const {
  std::FILE* file = heldFolder.createFreshStream(entryOf(path, folder), "wb");
  if (file == nullptr) {
    logLine(LogLevel::Error, "Recording::start", "Unable to open file %s", path);
    removeSetFile(path);
  }
  return file;
}

void Recording::removeSetFile(const char* path) const { heldFolder.remove(entryOf(path, folder)); }

// The configured recordings folder stays the configuration's choice, but once checked it is
// held, so it cannot change under a running call. A folder that is a link is not entered.
bool Recording::holdFolder(const char* micPath) {
  std::string name;
  heldFolder = openFolderOf(micPath, &name);
  if (heldFolder.isOpen()) return true;
  if (GetLastError() == ERROR_CANT_ACCESS_FILE) {
    logLine(LogLevel::Error, "Recording::start", "Recording folder is a link - not entered: %s", folder);
  } else {
    logLine(LogLevel::Error, "Recording::start", "Unable to open file %s", micPath);
  }
  return false;
}

// The eight names of one call number. The marker and the mono WAV come last: the number search
// must avoid them as well.
struct Recording::SetNames {
  char mic[kNameBytes];
  char spk[kNameBytes];
  char wav[kNameBytes];
  char mp3[kNameBytes];
  char monoMp3[kNameBytes];
  char tmp[kNameBytes];
  char marker[kNameBytes];
  char monoWav[kNameBytes];
};

// Builds the names of call `number` of the current folder and prefix; false (logged) when one
// would not fit in 255 characters.
bool Recording::buildNames(int32_t number, SetNames* names) const {
  const struct {
    char* target;
    const char* suffix;
  } parts[] = {{names->mic, ".mic"}, {names->spk, ".spk"}, {names->wav, ".wav"},
               {names->mp3, ".mp3"}, {names->monoMp3, "-mono.mp3"}, {names->tmp, ".tmp"},
               {names->monoWav, "-mono.wav"}};
  for (const auto& part : parts) {
    const int length =
        std::snprintf(part.target, kNameBytes, "%s\\%s_%d%s", folder, prefix, number, part.suffix);
    if (length < 0 || static_cast<size_t>(length) >= kNameBytes) {
      logLine(LogLevel::Error, "Recording::start", "Recording file name too long: %s\\%s\n",
              folder, prefix);
      return false;
    }
  }
  const int length = std::snprintf(names->marker, kNameBytes, "%s\\%s_%d.%d", folder, prefix,
                                   number, frequency / 1000);
  if (length < 0 || static_cast<size_t>(length) >= kNameBytes) {
    logLine(LogLevel::Error, "Recording::start", "Recording file name too long: %s\\%s\n", folder,
            prefix);
    return false;
  }
  return true;
}

bool Recording::anyExists(const SetNames& names, bool withMarkerAndMonoWav) const {
  for (const char* name : {names.mic, names.spk, names.wav, names.mp3, names.monoMp3, names.tmp}) {
    if (fileExists(name)) return true;
  }
  return withMarkerAndMonoWav && (fileExists(names.marker) || fileExists(names.monoWav));
}

void Recording::init() {
  paramsMutex = CreateMutexA(nullptr, FALSE, nullptr);
  micMutex = CreateMutexA(nullptr, FALSE, nullptr);
  spkMutex = CreateMutexA(nullptr, FALSE, nullptr);
  if (paramsMutex == nullptr || micMutex == nullptr || spkMutex == nullptr) {
    logLine(LogLevel::Error, "Recording::init", "Unable to create Mutex\n");
  }
}

void Recording::storeNewParameters() {
  guardedAudio("Recording::storeNewParameters", [&] {
    MutexScope params(paramsMutex);
    fileCount = 1;
    const ConfigurationImage& configuration = guiInterface.configuration;
    newSpeaker = guiInterface.currentSpeaker;
    const int32_t entry = newSpeaker >= 0 && newSpeaker < kSpeakerSlots ? newSpeaker : 0;
    copyText(newPrefix, configuration.speakerNames[entry]);
    copyText(newFolder, configuration.recordingsFolder);
    newFrequency = configuration.recordingQuality != 0 ? 8000 : 16000;
  });
}

bool Recording::start() {
  bool started = false;
  guardedAudio("Recording::start", [&] {
    MutexScope params(paramsMutex);
    MutexScope mic(micMutex);
    MutexScope spk(spkMutex);
    if (pendingStop) {
      if (!KillTimer(mainWindow, recordingStopTimerId)) {
        logLine(LogLevel::Error, "Recording::start", "can't kill the timer");
      }
      if (Clock::monotonicMilliseconds() - stopTime > kContinuationMs) executeDelayedStop();
      pendingStop = 0;
    }
    if (fpMic != nullptr) {  // continuation: the set, its number and its clock stay
      micReady = 1;
      spkReady = 1;
      started = true;
      return;
    }

    if (newFrequency != 8000 && newFrequency != 16000) {
      logLine(LogLevel::Error, "Recording::start", "Unsupported recording rate %d\n",
              newFrequency);
      return;
    }
    copyText(prefix, newPrefix);
    copyText(folder, newFolder);
    frequency = newFrequency;

    SetNames names;
    if (!buildNames(fileCount, &names)) return;
    if (anyExists(names, true)) {
      findFileCount();
      if (!buildNames(fileCount, &names)) return;
    }
    ++fileCount;

    // A set without its marker would be neither converted nor deleted: a start that cannot open
    // all three files removes those it opened.
    if (!holdFolder(names.mic)) return;
    fpMic = openSetFile(names.mic);
    if (fpMic == nullptr) {
      executeDelayedStop();
      return;
    }
    fpSpk = openSetFile(names.spk);
    if (fpSpk == nullptr) {
      closeStreams();
      removeSetFile(names.mic);
      executeDelayedStop();
      return;
    }
    fpMarker = openSetFile(names.marker);
    if (fpMarker == nullptr) {
      closeStreams();
      removeSetFile(names.mic);
      removeSetFile(names.spk);
      executeDelayedStop();
      return;
    }
    micBytes = 0;
    spkBytes = 0;
    startTime = Clock::monotonicMilliseconds();
    spkReady = 1;
    micReady = 1;
    started = true;
  });
  return started;
}

// The first number from 1 for which none of the eight names exists. Ends without a number (and
// leaves fileCount alone) when the names no longer fit.
void Recording::findFileCount() {
  guardedAudio("Recording::findFileCount", [&] {
    SetNames names;
    for (int32_t number = 1; number > 0; ++number) {
      if (!buildNames(number, &names)) return;
      if (!anyExists(names, true)) {
        fileCount = number;
        return;
      }
    }
  });
}

void Recording::stop() {
  guardedAudio("Recording::stop", [&] {
    MutexScope params(paramsMutex);
    if (pendingStop) {
      logLine(LogLevel::Error, "Recording::stop", "pending stop exists");
      return;
    }
    MutexScope mic(micMutex);
    MutexScope spk(spkMutex);
    micReady = 0;
    spkReady = 0;
    pendingStop = 1;
    if (SetTimer(mainWindow, recordingStopTimerId, kStopDelayMs, delayedStopTimer) == 0) {
      logLine(LogLevel::Error, "Recording::stop", "error creating time");
      pendingStop = 0;
      executeDelayedStop();
      return;
    }
    stopTime = Clock::monotonicMilliseconds();
  });
}

void Recording::onDelayedStopTimer() {
  guardedAudio("delayedStopTimer", [&] {
    MutexScope params(paramsMutex);
    MutexScope mic(micMutex);
    MutexScope spk(spkMutex);
    if (!pendingStop) return;
    if (!KillTimer(mainWindow, recordingStopTimerId)) {
      logLine(LogLevel::Error, "delayedStopTimer", "can't kill the timer");
    }
    executeDelayedStop();
    pendingStop = 0;
  });
}

void CALLBACK delayedStopTimer(HWND, UINT, UINT_PTR, DWORD) { recording.onDelayedStopTimer(); }

void Recording::executeDelayedStop() {
  guardedAudio("Recording::executeDelayedStop", [&] {
    closeStreams();
    heldFolder = SharedFolder();  // the call has ended
  });
}

void Recording::closeStreams() {
  for (FILE** stream : {&fpMic, &fpSpk, &fpMarker}) {
    if (*stream != nullptr) std::fclose(*stream);
    *stream = nullptr;
  }
}

// Fills the file's lag behind the clock with 10 ms silence blocks when it exceeds 200 ms, then
// appends the data. Counts the bytes that reached the stream.
void Recording::appendInStep(FILE* stream, uint64_t* written, const uint8_t* data, int32_t length) {
  const uint64_t bytesPerMs = 2 * static_cast<uint64_t>(frequency / 1000);
  const uint64_t elapsed = Clock::monotonicMilliseconds() - startTime;
  const uint64_t writtenMs = *written / bytesPerMs;
  if (elapsed > writtenMs + kAllowedLagMs) {
    const size_t blockBytes = static_cast<size_t>(kSilenceBlockMs * bytesPerMs);
    for (uint64_t block = (elapsed - writtenMs) / kSilenceBlockMs; block > 0; --block) {
      *written += std::fwrite(silenceBlock, 1, blockBytes, stream);
    }
  }
  *written += std::fwrite(data, 1, static_cast<size_t>(length), stream);
}

void Recording::write(const char* logName, HANDLE mutex, FILE* const* stream,
                      volatile uint8_t* ready, uint64_t* written, const uint8_t* data,
                      int32_t length, const char* notReady, const char* noStream) {
  guardedAudio(logName, [&] {
    if (length % 2 != 0) {
      logLine(LogLevel::Error, logName, "got non-aligned number of bytes");
      return;
    }
    MutexScope lock(mutex);
    if (!*ready) {
      logLine(LogLevel::Error, logName, "%s", notReady);
      return;
    }
    if (*stream == nullptr) {
      logLine(LogLevel::Error, logName, "%s", noStream);
      return;
    }
    if (length > 0) appendInStep(*stream, written, data, length);
  });
}

void Recording::writeMicData(const uint8_t* data, int32_t length) {
  write("Recording::writeMicData", micMutex, &fpMic, &micReady, &micBytes, data, length,
        "Mic file is not ready for writting", "fpMic is NULL");
}

void Recording::writeSpkData(const uint8_t* data, int32_t length) {
  write("Recording::writeSpkData", spkMutex, &fpSpk, &spkReady, &spkBytes, data, length,
        "Spk file is not ready for writting", "fpSpk is NULL");
}
