#include "testsupport/audio/recording_double.h"

#include <mutex>

#include "app/audio/recording.h"

Recording recording;

namespace {
std::mutex blocksMutex;
std::vector<std::vector<uint8_t>> micBlocks;
}  // namespace

void Recording::writeMicData(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(blocksMutex);
  micBlocks.emplace_back(data, data + (length > 0 ? length : 0));
}

namespace doubles {

void resetRecording(int32_t frequency) {
  recording.frequency = frequency;
  std::lock_guard<std::mutex> lock(blocksMutex);
  micBlocks.clear();
}

std::vector<std::vector<uint8_t>> recordedMicBlocks() {
  std::lock_guard<std::mutex> lock(blocksMutex);
  return micBlocks;
}

}  // namespace doubles
