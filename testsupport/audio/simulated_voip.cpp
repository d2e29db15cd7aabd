/*
 * Plays the VoIP program's side of a call against the shared SimulatedDriver. call ends any
 * earlier call, pushes the script's formats only where they differ from the driver's, marks both
 * sides in use and starts the actor thread in play. hangUp stops and joins that thread before
 * clearing the in-use flags, so no far-end bytes are queued after the flags drop. play converts
 * the far end once, then loops on the audio side's clock, queuing each byte as it falls due and
 * running each action once when its time has passed.
 */
#include "testsupport/audio/simulated_voip.h"

#include <algorithm>
#include <cstring>

#include "app/audio/seam/clock.h"

namespace sim {

// 16-bit samples go out little-endian; other formats get the top byte offset to unsigned, so
// -32768 gives 0, 0 gives 128 and 32767 gives 255.
std::vector<uint8_t> bytesInFormat(const std::vector<int16_t>& samples, const WAVEFORMATEX& format) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    if (format.wBitsPerSample == 16) {
      bytes.push_back(static_cast<uint8_t>(s & 0xFF));
      bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    } else {
      bytes.push_back(static_cast<uint8_t>((s + 32768) >> 8));
    }
  }
  return bytes;
}

// Joining here keeps a still-joinable std::thread from being destroyed, which would terminate the
// program.
SimulatedVoip::~SimulatedVoip() { hangUp(); }

void SimulatedVoip::call(const VoipScript& script) {
  // The old actor thread reads script_, so it is joined before script_ is overwritten.
  hangUp();
  script_ = script;
  SimulatedDriver& driver = simulatedDriver();
  // A format that stays the same is no change to report.
  const WAVEFORMATEX capture = driver.captureFormat();
  const WAVEFORMATEX speaker = driver.speakerFormat();
  if (std::memcmp(&script_.captureFormat, &capture, sizeof capture) != 0) {
    driver.setCaptureFormat(script_.captureFormat);
  }
  if (std::memcmp(&script_.speakerFormat, &speaker, sizeof speaker) != 0) {
    driver.setSpeakerFormat(script_.speakerFormat);
  }
  driver.setCaptureInUse(true);
  driver.setSpeakerInUse(true);
  played_ = false;
  sentBytes_ = 0;
  running_ = true;
  thread_ = std::thread([this] { play(); });
}

void SimulatedVoip::hangUp() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  SimulatedDriver& driver = simulatedDriver();
  driver.setCaptureInUse(false);
  driver.setSpeakerInUse(false);
}

void SimulatedVoip::play() {
  SimulatedDriver& driver = simulatedDriver();
  const std::vector<uint8_t> farBytes = bytesInFormat(script_.farEnd, script_.speakerFormat);
  const uint64_t bytesPerSecond = script_.speakerFormat.nAvgBytesPerSec;
  const size_t blockAlign = std::max<WORD>(1, script_.speakerFormat.nBlockAlign);
  std::vector<bool> done(script_.actions.size(), false);
  size_t sent = 0;
  const uint64_t begin = Clock::monotonicMilliseconds();
  while (running_) {
    const uint64_t elapsed = Clock::monotonicMilliseconds() - begin;
    // Every byte due by now, in whole samples.
    size_t due = static_cast<size_t>(elapsed * bytesPerSecond / 1000);
    // Rounding down to nBlockAlign keeps a sample from being split across two queued pieces; the
    // count is capped at the far end's length.
    due = std::min(farBytes.size(), due - due % blockAlign);
    if (due > sent) {
      driver.queueSpeakerBytes(std::vector<uint8_t>(farBytes.begin() + static_cast<std::ptrdiff_t>(sent),
                                                    farBytes.begin() + static_cast<std::ptrdiff_t>(due)));
      sent = due;
      sentBytes_ = sent;
    }
    bool allDone = sent == farBytes.size();
    for (size_t i = 0; i < script_.actions.size(); ++i) {
      if (!done[i] && elapsed >= script_.actions[i].atMilliseconds) {
        script_.actions[i].run(driver);
        done[i] = true;
      }
      allDone = allDone && done[i];
    }
    // Once everything is sent and every action has run this stays true, because sent and done
    // never go back.
    played_ = allDone;
    Clock::sleep(script_.pieceMilliseconds);
  }
}

}  // namespace sim
