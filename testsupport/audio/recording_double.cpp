/*
 * Provides the global Recording object and stands in for its write, start and stop methods.
 * Written bytes are copied block by block into one list per side, and starts and stops are
 * counted, all under the one mutex that the doubles accessors also take, so a test can read them
 * from another thread.
 */
#include "testsupport/audio/recording_double.h"

#include <mutex>

#include "app/audio/recording.h"

Recording recording;

namespace {
std::mutex doubleMutex;
std::vector<std::vector<uint8_t>> micBlocks;
std::vector<std::vector<uint8_t>> spkBlocks;
doubles::RecordingCalls calls;
bool startResult = true;

void keep(std::vector<std::vector<uint8_t>>& blocks, const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(doubleMutex);
  // A zero or negative length stores an empty block, so each write call still leaves exactly one
  // entry.
  blocks.emplace_back(data, data + (length > 0 ? length : 0));
}
}  // namespace

void Recording::writeMicData(const uint8_t* data, int32_t length) { keep(micBlocks, data, length); }
void Recording::writeSpkData(const uint8_t* data, int32_t length) { keep(spkBlocks, data, length); }

bool Recording::start() {
  std::lock_guard<std::mutex> lock(doubleMutex);
  ++calls.starts;
  return startResult;
}

void Recording::stop() {
  std::lock_guard<std::mutex> lock(doubleMutex);
  ++calls.stops;
}

namespace doubles {

void resetRecording(int32_t frequency) {
  recording.frequency = frequency;
  std::lock_guard<std::mutex> lock(doubleMutex);
  micBlocks.clear();
  spkBlocks.clear();
  calls = RecordingCalls{};
  // Restores a succeeding start, so a failing start set by one test does not carry into the next.
  startResult = true;
}

void setRecordingStartResult(bool result) {
  std::lock_guard<std::mutex> lock(doubleMutex);
  startResult = result;
}

RecordingCalls recordingCalls() {
  std::lock_guard<std::mutex> lock(doubleMutex);
  return calls;
}

std::vector<std::vector<uint8_t>> recordedMicBlocks() {
  std::lock_guard<std::mutex> lock(doubleMutex);
  return micBlocks;
}

std::vector<std::vector<uint8_t>> recordedSpkBlocks() {
  std::lock_guard<std::mutex> lock(doubleMutex);
  return spkBlocks;
}

}  // namespace doubles
