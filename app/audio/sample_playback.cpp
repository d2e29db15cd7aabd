// Playing a short sound (the registration ding) through the playback path: the WAV file is
// loaded whole, the speaker device is opened in the file's format and the output thread feeds
// the sound instead of the speaker ring.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/audio/audio_guard.h"
#include "app/audio/lock_scope.h"
#include "app/audio/seam/clock.h"
#include "app/audio/wave_lib.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file_win32.h"

namespace {

constexpr DWORD kHeaderBytes = 44;
constexpr DWORD kRiffHeaderBytes = 12;
constexpr int kMaxChunks = 64;
constexpr DWORD kPollPause = 50;
constexpr DWORD kAfterStopPause = 500;
constexpr uint64_t kDrainMarginMs = 5000;

uint16_t u16At(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
uint32_t u32At(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

struct SoundLayout {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint32_t dataOffset = 0;
  uint32_t dataBytes = 0;
  bool hasFormat = false;
  bool hasData = false;
};

bool readAt(HANDLE file, uint32_t offset, void* out, DWORD length) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, out, length, &read, nullptr) && read == length;
}

// Walks the RIFF chunks after the 12-byte header (a bounded number of them) for the format and
// the sound's bytes; a playable sound is mono or stereo PCM of 8 or 16 bits at a positive rate.
bool findLayout(HANDLE file, SoundLayout* layout) {
  uint32_t offset = kRiffHeaderBytes;
  for (int chunk = 0; chunk < kMaxChunks && !layout->hasData; ++chunk) {
    uint8_t header[8];
    if (!readAt(file, offset, header, sizeof header)) return false;
    const uint32_t size = u32At(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      uint8_t format[16];
      if (size < sizeof format || !readAt(file, offset + 8, format, sizeof format)) return false;
      layout->channels = u16At(format + 2);
      layout->rate = u32At(format + 4);
      layout->bits = u16At(format + 14);
      layout->hasFormat = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      layout->dataOffset = offset + 8;
      layout->dataBytes = size;
      layout->hasData = true;
    }
    const uint64_t next = static_cast<uint64_t>(offset) + 8 + size + (size % 2);
    if (next > UINT32_MAX) return false;
    offset = static_cast<uint32_t>(next);
  }
  return layout->hasFormat && layout->hasData &&
         (layout->channels == 1 || layout->channels == 2) &&
         (layout->bits == 8 || layout->bits == 16) && layout->rate > 0;
}

}  // namespace

void WaveLib::playSampleFile(const char* soundName) {
  const char* const name = "WaveLib::playSampleFile";
  guardedAudio(name, [&] {
    char path[256];
    const int length = std::snprintf(path, sizeof path, "%s%s%s", homeDirectory, "..\\audio\\", soundName);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (length > 0 && length < static_cast<int>(sizeof path)) {
      // Opened inside the checked audio folder, never through a link.
      std::string entry;
      const SharedFolder folder = openFolderOf(path, &entry);
      if (folder.isOpen()) file = folder.openFile(entry.c_str(), GENERIC_READ, 0);
    }
    if (file == INVALID_HANDLE_VALUE) {
      logLine(LogLevel::Warning, name, "Unable to open file %s\n", soundName);
      return;
    }
    uint8_t header[kHeaderBytes];
    SoundLayout layout;
    if (!readAt(file, 0, header, sizeof header) || !findLayout(file, &layout)) {
      logLine(LogLevel::Warning, name, "Error reading header\n");
      CloseHandle(file);
      return;
    }
    driverSpeakerFormat.nChannels = layout.channels;
    driverSpeakerFormat.nSamplesPerSec = layout.rate;
    driverSpeakerFormat.wBitsPerSample = layout.bits;

    auto* sound = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, layout.dataBytes));
    if (sound == nullptr) {
      logLine(LogLevel::Warning, name, "Unable to allocate place in size %d\n",
              static_cast<int>(layout.dataBytes));
      CloseHandle(file);
      return;
    }
    const bool read = layout.dataBytes == 0 || readAt(file, layout.dataOffset, sound, layout.dataBytes);
    CloseHandle(file);
    if (!read) {
      logLine(LogLevel::Warning, name, "Unable to read\n");
      LocalFree(sound);
      return;
    }
    sampleData = sound;
    sampleSize = static_cast<int32_t>(layout.dataBytes);
    samplePosition = 0;

    samplePlayback = 1;
    {
      MutexScope formatLock(formatMutex);
      MutexScope channelLock(channelMutex);
      int32_t rate = static_cast<int32_t>(layout.rate);
      uint8_t sixteenBit = layout.bits == 16 ? 1 : 0;
      checkAndAdjustNewOutFormat(rate, sixteenBit);
    }

    speakerReady = 0;
    speakerActive = 1;
    refreshMainScreen();
    if (startSpeaker(true)) {
      // The sound is handed over within its own length; a device that stops taking it does not
      // hold the caller for longer than that and a margin.
      const uint64_t bytesPerSecond =
          static_cast<uint64_t>(layout.rate) * layout.channels * (layout.bits / 8);
      const uint64_t limit = Clock::monotonicMilliseconds() +
                             static_cast<uint64_t>(sampleSize) * 1000 / bytesPerSecond + kDrainMarginMs;
      while (samplePosition < sampleSize) {
        if (Clock::monotonicMilliseconds() > limit) {
          logLine(LogLevel::Warning, name, "sound not played to its end\n");
          break;
        }
        Clock::sleep(kPollPause);
      }
      stopSpeaker(true);
      if (outputThreadHandle != nullptr) {
        // The output thread did not end and the fatal-error path came back: the thread may
        // still read the sound, so the sound and its fields stay as they are.
        speakerActive = 0;
        refreshMainScreen();
        return;
      }
      Clock::sleep(kAfterStopPause);
    } else {
      logLine(LogLevel::Error, name, "error in startSpeaker\n");
    }

    samplePlayback = 0;
    sampleData = nullptr;
    sampleSize = 0;
    LocalFree(sound);
    speakerActive = 0;
    refreshMainScreen();
  });
}
