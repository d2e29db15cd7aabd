// Recording double of the capture and playback paths, for the driver loop's own tests: each
// start and stop is recorded in order, a start succeeds unless told otherwise, and a running
// capture can be made to look alive (both activity flags set every 20 ms) as a working input
// thread would, and a started speaker can carry the far end into the speaker ring.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace doubles {

struct PathSettings {
  bool captureStarts = true;
  bool speakerStarts = true;
  bool captureAlive = true;         // a started capture sets micCaptured and micDelivered
  unsigned captureStartMilliseconds = 0;  // how long startCapture takes
  unsigned stopMilliseconds = 0;          // how long each stop takes, after it is recorded
  bool speakerStartHeld = false;  // startSpeaker makes the speaker ready only after letSpeakerStart()
  // A started speaker (on a device that plays the driver's format) empties the speaker ring and
  // opens channel 1, a stop closes it, as the real playback path does: the far end then reaches
  // the ring.
  bool speakerOpensChannel = false;
};

// Forgets every call, stops a simulated capture and takes the settings.
void resetPaths(const PathSettings& settings = {});
// Lets a held speaker start finish (until the next reset).
void letSpeakerStart();
// "startCapture", "stopCapture", "startSpeaker", "stopSpeaker", in call order.
std::vector<std::string> pathCalls();
int pathCallCount(const std::string& call);
// When the first such call began (on the caller's thread); none yet: the clock's zero.
std::chrono::steady_clock::time_point firstPathCallTime(const std::string& call);

}  // namespace doubles
