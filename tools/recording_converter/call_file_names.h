// The names of one call's files, made from its base name and opened relative to the current
// folder (the recordings folder).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kCallFileNameBytes = 1000;

struct CallFileNames {
  char mic[kCallFileNameBytes];        // "<base>.mic": microphone side, raw PCM
  char spk[kCallFileNameBytes];        // "<base>.spk": far-end side, raw PCM
  char marker[kCallFileNameBytes];     // "<base>.8" at 8,000 Hz, else "<base>.16"
  char work[kCallFileNameBytes];       // "<base>.tmp": every output is made under this name first
  char stereoWav[kCallFileNameBytes];  // "<base>.wav"
  char monoWav[kCallFileNameBytes];    // "<base>-mono.wav"
  char stereoMp3[kCallFileNameBytes];  // "<base>.mp3"
  char monoMp3[kCallFileNameBytes];    // "<base>-mono.mp3"
};

// False when one of the names does not fit in kCallFileNameBytes.
bool buildCallFileNames(const char* baseName, int32_t sampleRate, CallFileNames* names);
