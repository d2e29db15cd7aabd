/*
 * Stands in for WaveLib's four start and stop methods of the capture and playback paths. Each call
 * is appended, with its steady-clock time, to a shared list under callsMutex, and its behaviour
 * follows the PathSettings that resetPaths took. A capture started with captureAlive runs a
 * background thread that keeps setting the WaveLib's activity flags until stopCapture, a new
 * startCapture or resetPaths joins it. A speaker start can be held until letSpeakerStart; with
 * speakerOpensChannel it empties the speaker ring and opens channel 1, which stopSpeaker closes
 * again.
 */
#include "testsupport/audio/paths_double.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/audio/lock_scope.h"
#include "app/audio/wave_lib.h"

namespace {

std::mutex callsMutex;
std::vector<std::string> calls;
// Kept parallel to calls, index for index, so firstPathCallTime finds a call's time by its
// position in calls.
std::vector<std::chrono::steady_clock::time_point> callTimes;  // one per call
doubles::PathSettings settings;
std::thread activity;
std::atomic<bool> activityRuns{false};
std::atomic<bool> speakerMayStart{false};

void record(const char* call) {
  // The time is taken before the lock, so waiting for another thread's record does not shift the
  // moment recorded.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(callsMutex);
  calls.push_back(call);
  callTimes.push_back(now);
}

// The flag is cleared before the join; otherwise the activity loop would never end and the join
// would block forever.
void stopActivity() {
  activityRuns = false;
  if (activity.joinable()) activity.join();
}

}  // namespace

namespace doubles {

void resetPaths(const PathSettings& newSettings) {
  stopActivity();
  std::lock_guard<std::mutex> lock(callsMutex);
  calls.clear();
  callTimes.clear();
  settings = newSettings;
  // A held speaker start in the next test waits again for its own letSpeakerStart.
  speakerMayStart = false;
}

void letSpeakerStart() { speakerMayStart = true; }

std::vector<std::string> pathCalls() {
  std::lock_guard<std::mutex> lock(callsMutex);
  return calls;
}

int pathCallCount(const std::string& call) {
  std::lock_guard<std::mutex> lock(callsMutex);
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

std::chrono::steady_clock::time_point firstPathCallTime(const std::string& call) {
  std::lock_guard<std::mutex> lock(callsMutex);
  const auto found = std::find(calls.begin(), calls.end(), call);
  if (found == calls.end()) return {};
  return callTimes[static_cast<size_t>(found - calls.begin())];
}

}  // namespace doubles

bool WaveLib::startCapture(bool, const char*) {
  record("startCapture");
  if (settings.captureStartMilliseconds > 0) Sleep(settings.captureStartMilliseconds);
  if (!settings.captureStarts) return false;
  if (settings.captureAlive) {
    // Any thread from an earlier start is joined first, because assigning to a joinable
    // std::thread calls std::terminate.
    stopActivity();
    activityRuns = true;
    // The thread writes through this WaveLib, so the object must outlive it until stopCapture or
    // resetPaths joins the thread.
    activity = std::thread([this] {
      while (activityRuns) {
        micCaptured = 1;
        micDelivered = 1;
        Sleep(20);
      }
    });
  }
  return true;
}

void WaveLib::stopCapture(bool) {
  stopActivity();
  record("stopCapture");
  if (settings.stopMilliseconds > 0) Sleep(settings.stopMilliseconds);
}

bool WaveLib::startSpeaker(bool) {
  record("startSpeaker");
  while (settings.speakerStartHeld && !speakerMayStart) Sleep(1);
  if (!settings.speakerStarts) return false;
  if (settings.speakerOpensChannel) {
    // A speaker device that plays the driver's format as it is.
    fillOutWaveHeader(static_cast<int32_t>(driverSpeakerFormat.nSamplesPerSec), 1, 1);
    {
      // The ring is emptied under its own mutex before channel 1 opens, so the far end starts from
      // an empty ring.
      MutexScope lock(speakerRingMutex);
      speakerRingFilled = 0;
      speakerRingRead = 0;
      speakerRingWrite = 0;
    }
    MutexScope lock(channelMutex);
    initChannel(1, false);
  }
  speakerReady = 1;
  return true;
}

void WaveLib::stopSpeaker(bool) {
  speakerReady = 0;
  if (settings.speakerOpensChannel) {
    MutexScope lock(channelMutex);
    closeChannel(1);
  }
  // Recorded only after the channel has closed, as stopCapture records only after the activity
  // thread has ended, so a recorded stop means that path is already down.
  record("stopSpeaker");
  if (settings.stopMilliseconds > 0) Sleep(settings.stopMilliseconds);
}
