// Negotiating a PCM format that the configured device accepts, and filling the two device
// format records.
#include <cstring>

#include "app/audio/audio_guard.h"
#include "app/audio/seam/wave_api.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

namespace {

constexpr int32_t kRateStep = 8000;
constexpr int32_t kHighestRate = 64000;

// Brings the rate into 8,000..64,000 Hz on a multiple of 8,000, with one warning per change.
void roundRate(const char* logName, int32_t& rate) {
  if (rate > kHighestRate) {
    logLine(LogLevel::Warning, logName, "changing frequency from %d to %d\n", rate, kHighestRate);
    rate = kHighestRate;
  }
  if (rate % kRateStep != 0) {
    int32_t rounded = rate / kRateStep * kRateStep;
    if (rounded < kRateStep) rounded = kRateStep;
    logLine(LogLevel::Warning, logName, "changing frequency from %d to %d\n", rate, rounded);
    rate = rounded;
  }
}

// One rate lower, never below 8,000 Hz.
int32_t lowerRate(int32_t rate) {
  const int32_t lower = rate - kRateStep;
  return lower < kRateStep ? kRateStep : lower;
}

}  // namespace

// Tries each rate from the rounded one down to 8,000 Hz, first with the requested width and,
// for a 16-bit request, then with 8 bits; the first format the configured device accepts wins.
void WaveLib::checkAndAdjustNewInFormat(int32_t& rate, uint8_t& sixteenBit) {
  const char* const name = "WaveLib::checkAndAdjustNewInFormat";
  guardedAudio(name, [&] {
    const uint8_t requested = sixteenBit;
    WaveDeviceList list;
    if (!rebuildWaveInDevices(&list)) return;
    roundRate(name, rate);
    const char* configured = guiInterface.configuration.audioInDevice;
    for (;;) {
      fillInWaveHeader(rate, sixteenBit);
      for (uint32_t i = 0; i < list.count; ++i) {
        if (std::strcmp(list.entries[i].name, configured) == 0 &&
            WaveApi::waveInOpen(nullptr, list.entries[i].deviceId, &waveInFormat, 0, 0,
                                WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR) {
          return;
        }
      }
      if (requested && sixteenBit) {
        sixteenBit = 0;
        continue;
      }
      sixteenBit = requested;
      if (rate == kRateStep) {
        logLine(LogLevel::Error, name, "error can't find wave in and a matching format\n");
        return;
      }
      rate = lowerRate(rate);
    }
  });
}

// As the input twin, with the channel count of the driver's speaker format; only a mono
// request falls back to 8 bits.
void WaveLib::checkAndAdjustNewOutFormat(int32_t& rate, uint8_t& sixteenBit) {
  const char* const name = "WaveLib::checkAndAdjustNewOutFormat";
  guardedAudio(name, [&] {
    const uint8_t requested = sixteenBit;
    WaveDeviceList list;
    if (!rebuildWaveOutDevices(&list)) return;
    roundRate(name, rate);
    const int32_t channels = driverSpeakerFormat.nChannels;
    const char* configured = guiInterface.configuration.audioOutDevice;
    for (;;) {
      fillOutWaveHeader(rate, sixteenBit, channels);
      for (uint32_t i = 0; i < list.count; ++i) {
        if (std::strcmp(list.entries[i].name, configured) == 0 &&
            WaveApi::waveOutOpen(nullptr, list.entries[i].deviceId, &waveOutFormat, 0, 0,
                                 WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR) {
          return;
        }
      }
      if (requested && sixteenBit && channels == 1) {
        sixteenBit = 0;
        continue;
      }
      sixteenBit = requested;
      if (rate == kRateStep) {
        logLine(LogLevel::Error, name, "error can't find wave out and a matching format\n");
        return;
      }
      rate = lowerRate(rate);
    }
  });
}

void WaveLib::fillInWaveHeader(int32_t rate, uint8_t sixteenBit) {
  const WORD bits = sixteenBit ? 16 : 8;
  waveInFormat.wFormatTag = WAVE_FORMAT_PCM;
  waveInFormat.nChannels = 1;
  waveInFormat.nSamplesPerSec = static_cast<DWORD>(rate);
  waveInFormat.wBitsPerSample = bits;
  waveInFormat.nBlockAlign = static_cast<WORD>(bits / 8);
  waveInFormat.nAvgBytesPerSec = waveInFormat.nBlockAlign * waveInFormat.nSamplesPerSec;
  waveInFormat.cbSize = 0;
}

void WaveLib::fillOutWaveHeader(int32_t rate, uint8_t sixteenBit, int32_t channels) {
  const WORD bits = sixteenBit ? 16 : 8;
  waveOutFormat.wFormatTag = WAVE_FORMAT_PCM;
  waveOutFormat.nChannels = static_cast<WORD>(channels);
  if (!samplePlayback && channels > 1) {
    logLine(LogLevel::Error, "WaveLib::fillOutWaveHeader",
            "Got invalid combination - driver is not allowed to work in stereo \n");
  }
  waveOutFormat.nSamplesPerSec = static_cast<DWORD>(rate);
  waveOutFormat.wBitsPerSample = bits;
  waveOutFormat.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  waveOutFormat.nAvgBytesPerSec = waveOutFormat.nBlockAlign * waveOutFormat.nSamplesPerSec;
  waveOutFormat.cbSize = 0;
  speakerRingCapacity = speakerRingCapacityFor(rate, sixteenBit != 0);
}
