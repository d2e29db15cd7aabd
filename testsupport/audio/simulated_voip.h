// The VoIP program of a simulated call: an actor on its own thread that sets both sides'
// formats, opens both virtual devices, plays the far end's speech into the driver in 20 ms
// pieces on the audio side's clock (catch-up pacing, so the long-run rate is exact), runs
// scripted actions at set times (a format change, a flush, lost events) and hangs up.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/audio/simulated_driver.h"

namespace sim {

struct VoipScript {
  WAVEFORMATEX captureFormat = pcmFormat(16000, 16);
  WAVEFORMATEX speakerFormat = pcmFormat(16000, 16);
  // The far end's speech at the speaker format's rate; sent as 8-bit when that format says so.
  std::vector<int16_t> farEnd;
  DWORD pieceMilliseconds = 20;
  // Actions on the driver at a time after the call opened, in milliseconds of the audio side's
  // clock; each runs once, on the actor's thread.
  struct Action {
    DWORD atMilliseconds;
    std::function<void(SimulatedDriver&)> run;
  };
  std::vector<Action> actions;
};

class SimulatedVoip {
 public:
  ~SimulatedVoip();
  // Sets the formats, opens both sides and starts playing.
  void call(const VoipScript& script);
  // True once every far-end byte is queued and every action has run.
  bool played() const { return played_; }
  // Far-end bytes queued in the driver so far.
  size_t sentBytes() const { return sentBytes_; }
  // Closes both sides and ends the actor's thread.
  void hangUp();

 private:
  void play();

  VoipScript script_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> played_{false};
  std::atomic<size_t> sentBytes_{0};
};

// Bytes of 16-bit samples in a driver format of 8 or 16 bits.
std::vector<uint8_t> bytesInFormat(const std::vector<int16_t>& samples, const WAVEFORMATEX& format);

}  // namespace sim
