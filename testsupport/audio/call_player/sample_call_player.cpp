// Plays the sample call through the tray program's audio side on the simulated driver and
// devices, in the current folder: reads microphone.wav (what the microphone hears apart from the
// loudspeaker) and far_end.wav (what the other party says), both 16-bit mono at 16,000 Hz, and
// writes mic_captured.wav, virtual_mic.wav, speaker.wav and player.txt (its own figures: the cost
// per frame, what the speaker received, lost microphone samples, and the time from the
// microphone to the virtual microphone by the devices' and the driver's own clocks). The
// room echoes what the speaker plays back into the microphone. Shows the call's progress.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/audio/lock_scope.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "testsupport/audio/simulated_call.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kRate = 16000;
constexpr int32_t kFrameMs = 4;

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The samples of a 16-bit mono PCM WAV file at 16,000 Hz; empty when it is not one.
std::vector<int16_t> readWav(const char* name) {
  std::ifstream file(name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return {};
  size_t at = 12;
  bool formatOk = false;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = le32(&bytes[at + 4]);
    const uint8_t* body = &bytes[at + 8];
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      formatOk = (body[0] | (body[1] << 8)) == 1 && (body[2] | (body[3] << 8)) == 1 &&
                 le32(body + 4) == kRate && (body[14] | (body[15] << 8)) == 16;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0 && formatOk) {
      const size_t length = std::min<size_t>(size, bytes.size() - at - 8);
      return sim::samplesOf(std::vector<uint8_t>(body, body + length));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

void put32(std::ofstream& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}

void put16(std::ofstream& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

// Writes mono PCM bytes of the given format as a WAV file.
void writeWav(const char* name, const std::vector<uint8_t>& bytes, const WAVEFORMATEX& format) {
  std::ofstream out(name, std::ios::binary);
  out.write("RIFF", 4);
  put32(out, static_cast<uint32_t>(36 + bytes.size()));
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, format.nSamplesPerSec);
  put32(out, format.nSamplesPerSec * format.nBlockAlign);
  put16(out, format.nBlockAlign);
  put16(out, format.wBitsPerSample);
  out.write("data", 4);
  put32(out, static_cast<uint32_t>(bytes.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples) {
  return sim::bytesInFormat(samples, sim::pcmFormat(kRate, 16));
}

// Microseconds one 4 ms frame of each channel costs, the far end fed to channel 1 and the
// microphone to channel 0 in turn as in a call, with the echo canceller and noise reduction on.
double costPerFrame(const std::vector<uint8_t>& microphone, const std::vector<uint8_t>& farEnd) {
  WaveLib& wave = waveLib;
  wave.waveInFormat = sim::pcmFormat(kRate, 16);
  wave.waveOutFormat = sim::pcmFormat(kRate, 16);
  wave.filtering = 1;
  {
    MutexScope channelLock(wave.channelMutex);
    wave.initChannel(0, false);
    wave.initChannel(1, false);
  }
  const size_t frameBytes = kRate / 1000 * kFrameMs * 2;
  const size_t frames = std::min(microphone.size(), farEnd.size()) / frameBytes;
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  for (size_t i = 0; i < frames; ++i) {
    wave.addDataToChannel(1, farEnd.data() + i * frameBytes, static_cast<int32_t>(frameBytes));
    wave.addDataToChannel(0, microphone.data() + i * frameBytes, static_cast<int32_t>(frameBytes));
  }
  QueryPerformanceCounter(&end);
  {
    MutexScope channelLock(wave.channelMutex);
    wave.closeChannel(0);
    wave.closeChannel(1);
  }
  if (frames == 0) return 0;
  return static_cast<double>(end.QuadPart - begin.QuadPart) * 1e6 /
         static_cast<double>(frequency.QuadPart) / static_cast<double>(frames);
}

}  // namespace

int main() {
  const std::vector<int16_t> microphone = readWav("microphone.wav");
  const std::vector<int16_t> farEnd = readWav("far_end.wav");
  if (microphone.empty() || farEnd.empty()) {
    std::fprintf(stderr, "microphone.wav and far_end.wav (16-bit mono, 16,000 Hz) are needed here\n");
    return 2;
  }

  // The program's folders: bin, log, audio, recordings.
  const fs::path home = fs::current_path() / "home";
  for (const char* folder : {"bin", "log", "audio", "recordings"}) fs::create_directories(home / folder);
  static char bin[256];
  std::snprintf(bin, sizeof bin, "%s\\", (home / "bin").string().c_str());
  std::strcpy(homeDirectory, bin);
  homeDirectorySource = bin;

  sim::CallSettings settings;
  settings.nearEnd.speech = microphone;
  settings.nearEnd.rate = kRate;
  settings.nearEnd.echoGain = 0.5;
  settings.nearEnd.echoDelayMs = 40;
  settings.nearEnd.echoTaps = 8;
  settings.nearEnd.echoTapSpacingMs = 9;
  settings.nearEnd.echoDecay = 0.6;
  settings.voip.farEnd = farEnd;
  settings.lengthMilliseconds = static_cast<DWORD>(microphone.size() * 1000 / kRate) + 500;
  const double seconds = settings.lengthMilliseconds / 1000.0;
  settings.progress = [seconds](DWORD played) {
    std::printf("\r  call playing: %5.1f s of %.1f s", played / 1000.0, seconds);
    std::fflush(stdout);
  };

  std::printf("  the VoIP program opens the virtual microphone and speaker\n");
  const sim::CallOutcome outcome = sim::runCall(waveLib, settings);
  std::printf("\r  call playing: %5.1f s of %.1f s\n  hung up; the audio side stopped both paths\n",
              seconds, seconds);

  writeWav("mic_captured.wav", outcome.microphone, outcome.microphoneFormat);
  writeWav("virtual_mic.wav", outcome.virtualMic, sim::pcmFormat(kRate, 16));
  writeWav("speaker.wav", outcome.speaker, outcome.speakerFormat);

  std::printf("  measuring the processing cost per frame\n");
  const double cost = costPerFrame(outcome.microphone, bytesOf(farEnd));
  std::ofstream figures("player.txt");
  figures << "cost_per_frame_us " << static_cast<int>(cost + 0.5) << "\n";
  figures << "frame_ms " << kFrameMs << "\n";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f",
                outcome.speaker.size() / static_cast<double>(outcome.speakerFormat.nAvgBytesPerSec));
  figures << "speaker_seconds " << text << "\n";
  figures << "gaps " << outcome.lostMicrophoneBytes / 2 << " microphone samples lost\n";
  std::snprintf(text, sizeof text, "%.1f", sim::deliveryDelayMs(outcome));
  figures << "delivery_delay_ms " << text << "\n";
  return outcome.loopEnded ? 0 : 1;
}
