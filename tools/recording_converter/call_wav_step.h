// The two WAV steps of a conversion: each opens the call's raw files and the work file,
// writes the WAV into the work file and moves it to its final name. A false result has been
// logged; the caller takes the failure exit.
#pragma once

#include <cstdint>

#include "tools/recording_converter/call_file_names.h"

// The stereo WAV "<base>.wav"; measures the raw files and returns the per-channel length.
bool makeStereoWav(const CallFileNames& names, int32_t sampleRate, int32_t* length);

// The mono WAV "<base>-mono.wav" with the length the stereo step measured.
bool makeMonoWav(const CallFileNames& names, int32_t sampleRate, int32_t length);
