// The engine's two channels: opening them from the negotiated formats, the configuration and
// the current speaker's profile, closing them, and running each channel's audio through the
// engine frame by frame. Each channel has an echo-canceller pair beside it; a channel's processed
// frame is the other channel's echo reference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/audio/audio_guard.h"
#include "app/audio/channel_record.h"
#include "app/audio/lock_scope.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file.h"
#include "engine/engine.h"

namespace {

constexpr int32_t kTicksPerFrame = 32;  // one engine cycle: 4 ms at 8,000 ticks a second
constexpr uint32_t kTrayReapplyFrames = 250;
constexpr size_t kPathBytes = 256;

enum class FrameProcessing { EchoAndNoise, EchoOnly, NoiseOnly, Unchanged };

FrameProcessing chooseProcessing(bool echo, bool noise) {
  if (echo) return noise ? FrameProcessing::EchoAndNoise : FrameProcessing::EchoOnly;
  return noise ? FrameProcessing::NoiseOnly : FrameProcessing::Unchanged;
}

void showTrayState(uint32_t state) {
  if (state == 3) {
    guiInterface.showHighConfidenceTrayIcon();
  } else if (state == 2) {
    guiInterface.showActiveTrayIcon();
  } else {
    guiInterface.showIdleTrayIcon();
  }
}

// Size of an open file, -1 when unknown.
int64_t fileLength(FILE* file) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const int64_t length = _ftelli64(file);
  if (_fseeki64(file, 0, SEEK_SET) != 0) return -1;
  return length;
}

}  // namespace

int32_t engineFrameBytes(int32_t rate, int32_t bitsPerSample) {
  const auto samples = static_cast<int32_t>(std::ceil(rate * static_cast<double>(kTicksPerFrame) / 8000.0));
  const int32_t bytes = samples * (bitsPerSample / 8);
  return bytes % 2 == 0 ? bytes : bytes + 1;
}

void WaveLib::initChannel(int32_t channel, bool registration) {
  const char* const name = "WaveLib::initChannel";
  if (channel != 0 && channel != 1) return;
  guardedAudio(name, [&] {
    const bool microphone = channel == 0;
    const int32_t rate = static_cast<int32_t>(microphone ? waveInFormat.nSamplesPerSec
                                                         : waveOutFormat.nSamplesPerSec);
    // Channel 1 carries 16-bit samples whatever the playback device's width.
    const int16_t bits = microphone ? static_cast<int16_t>(waveInFormat.wBitsPerSample) : 16;
    ChannelParams record = channelRecord(channel, registration, filtering != 0,
                                         guiInterface.configuration, rate, bits);

    uint8_t* profile = nullptr;
    if (microphone) {
      trayState = 1;
      trayFrameCount = 0;
      const int32_t speaker = guiInterface.currentSpeaker;
      uint32_t size = 0;
      if (speaker > 0 && speaker < kSpeakerSlots &&
          readSpeaker(guiInterface.configuration.speakerNames[speaker], &profile, &size)) {
        record.pProfile = reinterpret_cast<const SpeakerProfile*>(profile);
      }
    }
    if (channelInit(static_cast<int16_t>(channel), &record) != ENGINE_OK) {
      logLine(LogLevel::Error, name, "Error in Init for channel %d\n", channel);
    }
    std::free(profile);

    frameBytes[channel] = engineFrameBytes(rate, bits);
    frameFill[channel] = 0;
    echoCancellerRecord(channel, guiInterface.configuration, &record);
    if (channel == 0) {
      echoSideLeadFrames = 0;
      referenceCatchUpFrames = 0;
      referenceCatchUpCounted = 0;
      referenceBacklogCount = 0;
    }
    if (aecChannelInit(static_cast<int16_t>(channel), &record) != ENGINE_OK) {
      logLine(LogLevel::Error, name, "Error in AEC Init for channel %d\n", channel);
    }
    frameFailures[channel] = 0;
    channelInitialised[channel] = 1;
  });
}

bool WaveLib::readSpeaker(const char* speakerName, uint8_t** profile, uint32_t* size) {
  const char* const name = "WaveLib::readSpeaker";
  bool read = false;
  guardedAudio(name, [&] {
    char path[kPathBytes];
    const int pathLength =
        std::snprintf(path, sizeof path, "%s..\\audio\\%s", homeDirectory, speakerName);
    if (pathLength < 0 || static_cast<size_t>(pathLength) >= sizeof path) {
      logLine(LogLevel::Warning, name, "Registration file path too long: %s..\\audio\\%s\n",
              homeDirectory, speakerName);
      return;
    }
    FILE* file = openFileForReading(path, "rb");
    if (file == nullptr) {
      logLine(LogLevel::Warning, name, "Unable to open registraton file %s\n", path);
      return;
    }
    uint8_t sizeBytes[4];
    if (std::fread(sizeBytes, 1, sizeof sizeBytes, file) != sizeof sizeBytes) {
      logLine(LogLevel::Warning, name, "unable to read registration - part 1\n");
      std::fclose(file);
      return;
    }
    const uint32_t declared = static_cast<uint32_t>(sizeBytes[0]) |
                              (static_cast<uint32_t>(sizeBytes[1]) << 8) |
                              (static_cast<uint32_t>(sizeBytes[2]) << 16) |
                              (static_cast<uint32_t>(sizeBytes[3]) << 24);
    // The declared size must be what the file holds after it: a corrupt count allocates
    // nothing and a truncated file is refused.
    const int64_t stored = fileLength(file) - static_cast<int64_t>(sizeof sizeBytes);
    if (declared == 0 || stored != static_cast<int64_t>(declared) ||
        _fseeki64(file, sizeof sizeBytes, SEEK_SET) != 0) {
      logLine(LogLevel::Warning, name, "unable to read registration\n");
      std::fclose(file);
      return;
    }
    *profile = static_cast<uint8_t*>(std::malloc(declared));
    if (*profile == nullptr) {
      logLine(LogLevel::Warning, name, "unable to allocate storage\n");
      std::fclose(file);
      return;
    }
    if (std::fread(*profile, 1, declared, file) != declared ||
        checkProfile(reinterpret_cast<const SpeakerProfile*>(*profile), declared)) {
      logLine(LogLevel::Warning, name, "unable to read registration\n");
      std::free(*profile);
      *profile = nullptr;
      std::fclose(file);
      return;
    }
    std::fclose(file);
    *size = declared;
    read = true;
  });
  return read;
}

void WaveLib::closeChannel(int32_t channel) {
  const char* const name = "WaveLib::closeChannel";
  if (channel != 0 && channel != 1) return;
  frameBytes[channel] = 0;
  frameFill[channel] = 0;
  if (channelTerminate(static_cast<int16_t>(channel)) != ENGINE_OK) {
    logLine(LogLevel::Error, name, "Error in terminating for channel %d\n", channel);
  }
  if (aecChannelTerminate(static_cast<int16_t>(channel))) {
    logLine(LogLevel::Error, name, "Error in terminating AEC for channel %d\n", channel);
  }
  if (frameFailures[channel] > 0) {
    logLine(LogLevel::Error, name, "%u frames of channel %d failed in the engine since it was opened\n",
            frameFailures[channel], channel);
  }
  frameFailures[channel] = 0;
  channelInitialised[channel] = 0;
}

// The echo canceller works only while both channels are open with equal frame sizes; the
// warning is shown while both are open and differ.
void WaveLib::updateEchoAgreement(int32_t channel, bool* agree) {
  const int32_t own = frameBytes[channel];
  const int32_t other = frameBytes[1 - channel];
  *agree = own != 0 && own == other;
  if (own != 0 && other != 0 && !*agree) {
    if (!aecWarningShown) {
      guiInterface.displayAECWarning();
      logLine(LogLevel::Warning, "WaveLib::addDataToChannel",
              "Can not do AEC since the two channels have different parameters: %d %d\n", own,
              other);
      aecWarningShown = 1;
    }
  } else if (aecWarningShown) {
    guiInterface.stopDisplayAECWarning();
    aecWarningShown = 0;
  }
}

void WaveLib::addDataToChannel(int32_t channel, const uint8_t* data, int32_t length) {
  if (channel != 0 && channel != 1) return;
  // The log name follows the stage, so that a failure names what failed.
  char stage[256] = "WaveLib::addDataToChannel";
  guardedAudio(stage, [&] {
    MutexScope lock(channelMutex);
    bool agree = false;
    updateEchoAgreement(channel, &agree);
    const int32_t size = frameBytes[channel];
    if (size <= 0 || size > static_cast<int32_t>(sizeof frames[channel])) return;
    int32_t used = 0;
    while (used < length) {
      const int32_t gathered = frameFill[channel];
      const int32_t copy = std::min(size - gathered, length - used);
      std::snprintf(stage, sizeof stage, "WaveLib::addDataToChanne Copy %d %d %d", channel, used,
                    copy);
      std::memcpy(frames[channel] + gathered, data + used, static_cast<size_t>(copy));
      used += copy;
      if (gathered + copy < size) {
        frameFill[channel] = gathered + copy;
        return;
      }
      frameFill[channel] = 0;
      processFrame(channel, agree, stage);
    }
  });
}

void WaveLib::processFrame(int32_t channel, bool agree, char* stage) {
  const ConfigurationImage& configuration = guiInterface.configuration;
  const bool microphone = channel == 0;
  const bool echo =
      (microphone ? configuration.echoCancellation : configuration.incomingEchoCancellation) &&
      agree;
  const bool noise =
      (microphone ? configuration.noiseReduction : configuration.incomingNoiseReduction) &&
      channelInitialised[channel];
  uint8_t* frame = frames[channel];
  const int32_t size = frameBytes[channel];
  const auto engineChannel = static_cast<int16_t>(channel);
  uint32_t outLength = static_cast<uint32_t>(size);
  // A combined call whose echo-cancelled frame is not whole yet writes no status values: the
  // frame then counts as silence for the tray.
  uint32_t speech = 0, highConfidence = 0, dtmf = 0, level = 0, amplitude = 0, gain = 0;
  uint32_t echoLevel = 0;

  // The first failed engine call since the channel's initialisation is logged, the rest counted.
  const auto failed = [&](int32_t failingChannel, const char* format, int32_t value) {
    if (frameFailures[failingChannel]++ == 0) {
      logLine(LogLevel::Error, stage, format, failingChannel, value);
    }
  };
  // The engine feeds the pair's reference side a frame of silence before a microphone frame
  // that would put the microphone side more than its lag ahead (the other side's catch-up is
  // in feedSpeakerEchoReference); the speaker's silence is set against it.
  if (microphone && echo) {
    if (echoSideLeadFrames > kEchoSideLeadFrames) {
      --echoSideLeadFrames;
      ++referenceCatchUpFrames;
    }
    ++echoSideLeadFrames;
  }
  switch (chooseProcessing(echo, noise)) {
    case FrameProcessing::EchoAndNoise:
      std::snprintf(stage, 256, "WaveLib::addDataToChannel Combo %d", channel);
      if (channelProcessCombo(engineChannel, frame, static_cast<uint32_t>(size), frame,
                              &outLength, &speech, &highConfidence, &dtmf, &level, &amplitude,
                              &gain, &echoLevel)) {
        failed(channel, "Error in process combo for channel %d size=%d\n", size);
      }
      break;
    case FrameProcessing::EchoOnly:
      std::snprintf(stage, 256, "WaveLib::addDataToChannel AEC %d", channel);
      if (micAecProcess(engineChannel, frame, static_cast<uint32_t>(size), frame, &outLength,
                        &echoLevel)) {
        failed(channel,
               microphone ? "Error in process Mic AEC for channel %d\n"
                          : "Error in process Mic AEC for channel %d. Size=%d\n",
               size);
      }
      break;
    case FrameProcessing::NoiseOnly:
      std::snprintf(stage, 256, "WaveLib::addDataToChannel Noise %d", channel);
      if (channelProcess(engineChannel, frame, static_cast<uint32_t>(size), frame, &outLength,
                         &speech, &highConfidence, &dtmf, &level, &amplitude, &gain)) {
        failed(channel, "Error in process for channel %d size=%d\n", size);
      }
      break;
    case FrameProcessing::Unchanged:
      break;
  }

  if (noise && microphone && filtering) updateTrayState(speech, highConfidence, dtmf);
  if (microphone && echo) feedReferenceBacklog(size);

  std::snprintf(stage, 256, "WaveLib::addDataToChannel Output %d", channel);
  if (outLength != 0) {
    const auto bytes = static_cast<int32_t>(outLength);
    if (microphone) {
      writeOutBuf(frame, bytes);
    } else {
      AddNewDataToSpeakerBuffer(frame, bytes);
    }
  }

  // The whole processed microphone frame is what the far-end channel's echo canceller hears as
  // reference. The far end reaches the microphone side's canceller from the output thread, as the
  // speaker device is handed it (speaker_echo_reference.cpp).
  if (!microphone || !agree || outLength != static_cast<uint32_t>(size) ||
      !configuration.incomingEchoCancellation) {
    return;
  }
  std::snprintf(stage, 256, "WaveLib::addDataToChannel Spk AEC %d", channel);
  if (spkAecProcess(1, frame, static_cast<uint32_t>(size))) {
    failed(1, "Error in process Spk AEC for channel %d. Size=%d\n", size);
  }
}

void WaveLib::updateTrayState(uint32_t speech, uint32_t highConfidence, uint32_t dtmf) {
  const uint32_t state = highConfidence || dtmf ? 3 : speech ? 2 : 1;
  if (state != trayState) {
    trayState = state;
    showTrayState(state);
  }
  if (++trayFrameCount > kTrayReapplyFrames) {
    showTrayState(trayState);
    trayFrameCount = 0;
  }
}
