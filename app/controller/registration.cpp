// Speaker registration: registration mode, the runs of the registration thread, the joined
// recording as the speaker's WAV file and the profile as the speaker's profile file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/audio/wave_lib.h"
#include "app/common/guard.h"
#include "app/controller/audio_side.h"
#include "app/controller/gui_interface.h"
#include "app/controller/speaker_file_name.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file.h"
#include "engine/core/shared_file_win32.h"

namespace {

// Rate stated in the joined recording's WAV header, which describes one channel of 16-bit samples.
constexpr int32_t kRegistrationRate = 48000;
// RIFF header (12) + fmt chunk (24) + data chunk header (8) = 44 bytes.
constexpr int32_t kWaveHeaderBytes = 44;
// Parts are the files name-0, name-1 and name-2.
constexpr int kPartCount = 3;

void fatal() { handleFatalError(1); }

std::string audioFile(const char* name, const char* suffix) {
  return std::string(homeDirectory) + kAudioFolder + name + suffix;
}

// InvalidateRect marks the whole status window; the posted WM_PAINT asks for the repaint without
// waiting for it.
void repaintStatusWindow() {
  InvalidateRect(mainWindow, nullptr, TRUE);
  PostMessageA(mainWindow, WM_PAINT, 0, 0);
}

// Resets both fields after freeing, so a second call frees nothing and later code sees no profile.
void releaseProfile(GuiInterface& gui) {
  std::free(gui.speakerProfileData);
  gui.speakerProfileData = nullptr;
  gui.speakerProfileSize = 0;
}

// Little-endian whatever the host's order, as RIFF requires: 48000 becomes 80 BB 00 00.
void writeU32(std::FILE* out, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 24)};
  std::fwrite(bytes, 1, 4, out);
}

void writeU16(std::FILE* out, uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8)};
  std::fwrite(bytes, 1, 2, out);
}

void writeTag(std::FILE* out, const char* tag) { std::fwrite(tag, 1, 4, out); }

// The audio folder is open to every user: the joining of the parts works inside the checked
// folder, held from the first step to the last; a new file is never opened through a link left
// under its name (it is made anew, for appending and reading).
std::FILE* createAppendFile(const SharedFolder& folder, const std::string& name) {
  return folder.createFreshStream(name.c_str(), "a+b");
}

}  // namespace

// The driver loop is stopped and its thread joined before the two switches are saved and
// overridden; completeRegistration and abortRegistration put the saved values back.
void GuiInterface::startRegistration() {
  runGuarded("GuiInterface::startRegistration", fatal, [this] {
    registrationInProgress = 1;
    waveLib.quitDriverLoop = 1;
    if (waveLib.driverLoopThreadHandle != nullptr) {
      WaitForSingleObject(waveLib.driverLoopThreadHandle, INFINITE);
      CloseHandle(waveLib.driverLoopThreadHandle);
      // Cleared so that a later call here does not wait on or close the handle again.
      waveLib.driverLoopThreadHandle = nullptr;
    }
    recordingBeforeRegistration = recordingEnabled;
    recordingEnabled = 0;
    filteringBeforeRegistration = filteringEnabled;
    filteringEnabled = 1;
    repaintStatusWindow();
  });
}

void GuiInterface::getFirstQuestion(const char* name, const char** firstPrompt) {
  runGuarded("GuiInterface::getFirstQuestion", fatal, [&] {
    // Truncated to at most 254 characters; the part, raw and WAV file names are all built from it.
    std::snprintf(registrationName, sizeof registrationName, "%s", name);
    // Each run starts again at the first part.
    registrationStep = 0;
    *firstPrompt = registrationPrompts[0];
    startRegistrationLoopInNewThread();
  });
}

// Joins the three parts into name.raw, writes name.wav as the 44-byte header plus the same
// samples, builds the profile from the raw file and deletes the raw file; built stays false on
// every failure.
bool GuiInterface::processRegistrationFiles() {
  bool built = false;
  runGuarded("GuiInterface::processRegistrationFiles", fatal, [&] {
    const char kLogName[] = "GuiInterface::processRegistrationFiles";
    const std::string rawPath = audioFile(registrationName, ".raw");
    const std::string wavePath = audioFile(registrationName, ".wav");
    const std::string rawName = registrationName + std::string(".raw");
    std::string heldName;
    const SharedFolder folder = openFolderOf(rawPath.c_str(), &heldName);
    // Only the link case is told apart; any other failure to open the folder leaves raw null and
    // is logged as an output file that cannot be opened.
    if (!folder.isOpen() && GetLastError() == ERROR_CANT_ACCESS_FILE) {
      logLine(LogLevel::Error, kLogName, "Audio folder is a link - not entered: %s\n", rawPath.c_str());
      return;
    }
    std::FILE* raw = folder.isOpen() ? createAppendFile(folder, rawName) : nullptr;
    if (raw == nullptr) {
      logLine(LogLevel::Error, kLogName, "Can not open output file %s\n", rawPath.c_str());
      return;
    }
    // On a failure the partial raw file is closed and deleted.
    auto dropRaw = [&] {
      std::fclose(raw);
      folder.remove(rawName.c_str());
    };
    for (int part = 0; part < kPartCount; ++part) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "-%d", part);
      const std::string partPath = audioFile(registrationName, suffix);
      const std::string partName = registrationName + std::string(suffix);
      std::FILE* in = folder.openRead(partName.c_str(), "rb");
      if (in == nullptr) {
        logLine(LogLevel::Error, kLogName, "Can not open input file %s\n", partPath.c_str());
        dropRaw();
        return;
      }
      // Whole 16-bit samples only: an odd last byte is dropped.
      unsigned char sample[2];
      while (std::fread(sample, 1, 2, in) == 2) std::fwrite(sample, 1, 2, raw);
      std::fclose(in);
      // Each part is deleted as soon as it is copied, so a later failure loses the parts already
      // joined.
      folder.remove(partName.c_str());
    }
    std::fflush(raw);
    // With "a+b" every write goes to the end, so after the flush ftell gives the length: three
    // parts of 96000 bytes give 288000.
    int32_t dataBytes = static_cast<int32_t>(std::ftell(raw));
    dataBytes -= dataBytes % 2;
    // Back to the start for reading; in "a+b" mode reads follow the position while writes still
    // append.
    std::fseek(raw, 0, SEEK_SET);

    std::FILE* wave = createAppendFile(folder, registrationName + std::string(".wav"));
    if (wave == nullptr) {
      logLine(LogLevel::Error, kLogName, "Can not open output file %s\n", wavePath.c_str());
      dropRaw();
      return;
    }
    // Header first, then dataBytes / 2 samples copied from the start of the raw file.
    writeWaveHeader(wave, dataBytes, kRegistrationRate);
    copyWaveSamples(raw, wave, dataBytes);
    std::fclose(wave);
    // The raw file is closed before the profile builder opens it by path.
    std::fclose(raw);

    uint8_t* profile = nullptr;
    uint32_t size = 0;
    built = buildProfileFromRecording(rawPath.c_str(), &profile, &size);
    if (built) {
      // On success the builder's buffer becomes the held profile, which releaseProfile later frees
      // with std::free.
      speakerProfileData = profile;
      speakerProfileSize = size;
    }
    // The raw file goes whether or not the build succeeded; the WAV file stays as the speaker's
    // recording.
    folder.remove(rawName.c_str());
  });
  return built;
}

// Example: 288000 data bytes at 48000 Hz give a RIFF size of 288036, a byte rate of 96000 and a
// block align of 2.
void GuiInterface::writeWaveHeader(std::FILE* out, int32_t dataBytes, int32_t sampleRate) {
  constexpr uint16_t kChannels = 1;
  constexpr uint16_t kBitsPerSample = 16;
  const uint32_t data = static_cast<uint32_t>(dataBytes);
  writeTag(out, "RIFF");
  writeU32(out, kWaveHeaderBytes - 8 + data);
  writeTag(out, "WAVE");
  writeTag(out, "fmt ");
  // Length of the PCM fmt chunk's body.
  writeU32(out, 16);
  writeU16(out, 1);  // PCM
  writeU16(out, kChannels);
  writeU32(out, static_cast<uint32_t>(sampleRate));
  writeU32(out, static_cast<uint32_t>(sampleRate) * 2 * kChannels);
  writeU16(out, 2 * kChannels);
  writeU16(out, kBitsPerSample);
  writeTag(out, "data");
  writeU32(out, data);
}

// Writes exactly dataBytes / 2 samples, so the data matches the header's size even when the input
// ends early.
void GuiInterface::copyWaveSamples(std::FILE* in, std::FILE* out, int32_t dataBytes) {
  for (int32_t i = 0; i < dataBytes / 2; ++i) {
    unsigned char sample[2] = {0, 0};
    if (std::fread(sample, 1, 2, in) != 2) sample[0] = sample[1] = 0;
    std::fwrite(sample, 1, 2, out);
  }
}

bool GuiInterface::writeSpeaker(const char* name) {
  bool written = false;
  runGuarded("GuiInterface::writeSpeaker", fatal, [&] {
    const char kLogName[] = "GuiInterface::writeSpeaker";
    // The profile file has no extension and sits beside the name.wav recording.
    const std::string path = audioFile(name, "");
    // The profile's path must fit the 256-byte buffer its reader uses.
    std::FILE* file =
        path.size() <= kLongestSpeakerPath ? createFreshFile(path.c_str(), "wb") : nullptr;
    if (file == nullptr) {
      logLine(LogLevel::Warning, kLogName, "Unable to open registraton file %s\n", path.c_str());
      return;
    }
    // The size is written little-endian, as writeU32 does.
    const unsigned char size[4] = {static_cast<unsigned char>(speakerProfileSize),
                                   static_cast<unsigned char>(speakerProfileSize >> 8),
                                   static_cast<unsigned char>(speakerProfileSize >> 16),
                                   static_cast<unsigned char>(speakerProfileSize >> 24)};
    if (std::fwrite(size, 1, 4, file) != 4) {
      logLine(LogLevel::Warning, kLogName, "unable to write registration - part 1\n");
    } else if (std::fwrite(speakerProfileData, 1, speakerProfileSize, file) !=
               speakerProfileSize) {
      logLine(LogLevel::Warning, kLogName, "unable to write registration\n");
    } else {
      written = true;
    }
    // A short write can show only when the buffered bytes reach the disk.
    if (std::fclose(file) != 0 && written) {
      logLine(LogLevel::Warning, kLogName, "unable to write registration\n");
      written = false;
    }
  });
  return written;
}

// The two refusals (a full list, no profile) cannot come from the wizard; like a profile file
// that cannot be written, they add no speaker but still end registration mode.
void GuiInterface::completeRegistration() {
  // The registration thread is stopped before the profile is looked at; the speaker counts only
  // when its profile file was written.
  runGuarded("GuiInterface::completeRegistration", fatal, [this] {
    const char kLogName[] = "GuiInterface::completeRegistration";
    stopRegistrationLoop();
    if (configuration.speakerCount >= kSpeakerSlots) {
      logLine(LogLevel::Error, kLogName, "too many speakrs\n");
    } else {
      // Written before the profile check, so a failed completion leaves the name in the entry
      // beyond speakerCount, where it is not counted.
      setConfigurationText(configuration.speakerNames[configuration.speakerCount],
                           registrationName);
      if (speakerProfileData == nullptr) {
        logLine(LogLevel::Error, kLogName, "no speaker infomration\n");
      } else if (writeSpeaker(registrationName)) {
        // The count rises only after the profile file exists, and the configuration is stored at
        // once.
        ++configuration.speakerCount;
        writeConf();
      }
    }
    // Released in every case; from here the profile lives only in its file.
    releaseProfile(*this);
    recordingEnabled = recordingBeforeRegistration;
    filteringEnabled = filteringBeforeRegistration;
    registrationInProgress = 0;
    // The last entry: the new speaker on success, otherwise the speaker that was already last (0
    // when only the built-in entry exists).
    selectSpeaker(configuration.speakerCount - 1);
    repaintStatusWindow();
  });
}

// Ends only the current run; registration mode stays on, so the wizard can start another run with
// getFirstQuestion.
void GuiInterface::abortQuestions() {
  runGuarded("GuiInterface::abortQuestions", fatal, [this] {
    stopRegistrationLoop();
    releaseProfile(*this);
  });
}

// Puts the two switches back and restarts the driver loop that startRegistration stopped, passing
// audioOn and the restored filtering switch.
void GuiInterface::abortRegistration() {
  runGuarded("GuiInterface::abortRegistration", fatal, [this] {
    recordingEnabled = recordingBeforeRegistration;
    filteringEnabled = filteringBeforeRegistration;
    startDriverLoopInNewThread(audioOn, filteringEnabled);
    registrationInProgress = 0;
    repaintStatusWindow();
  });
}
