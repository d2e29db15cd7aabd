// Recording double of the capture and playback paths, for the driver loop's own tests: each
// start and stop is recorded in order, a start succeeds unless told otherwise, and a running
// capture can be made to look alive (both activity flags set every 20 ms) as a working input
// thread would, and a started speaker can carry the far end into the speaker ring.
#pragma once

#include <string>
#include <vector>

namespace doubles {

struct PathSettings {
  bool captureStarts = true;
  bool speakerStarts = true;
  bool captureAlive = true;         // a started capture sets micCaptured and micDelivered
  unsigned captureStartMilliseconds = 0;  // how long startCapture takes
  unsigned stopMilliseconds = 0;          // how long each stop takes, after it is recorded
  unsigned speakerStartMilliseconds = 0;  // how long startSpeaker takes before the speaker is ready
  // A started speaker (on a device that plays the driver's format) empties the speaker ring and
  // opens channel 1, a stop closes it, as the real playback path does: the far end then reaches
  // the ring.
  bool speakerOpensChannel = false;
};

// Forgets every call, stops a simulated capture and takes the settings.
void resetPaths(const PathSettings& settings = {});
// "startCapture", "stopCapture", "startSpeaker", "stopSpeaker", in call order.
std::vector<std::string> pathCalls();
int pathCallCount(const std::string& call);

}  // namespace doubles
