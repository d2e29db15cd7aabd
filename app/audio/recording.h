// The call recorder as the audio side's microphone path uses it.
#pragma once

#include <cstdint>

class Recording {
 public:
  // Appends processed microphone audio, 16-bit mono at `frequency`, to the call's ".mic" file.
  void writeMicData(const uint8_t* data, int32_t length);

  int32_t frequency;  // rate of the open recording in Hz, 8,000 or 16,000; 0 before the first
};

extern Recording recording;
