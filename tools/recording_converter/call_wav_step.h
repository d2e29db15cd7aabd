// The two WAV steps of a conversion: each opens the call's raw files and the work file inside
// the held recordings folder, writes the WAV into the work file and moves it to its final name. A false result has been
// logged; the caller takes the failure exit.
#pragma once

#include <cstdint>

#include "engine/core/shared_folder_win32.h"
#include "tools/recording_converter/call_file_names.h"

// The stereo WAV "<base>.wav"; measures the raw files and returns the per-channel length.
bool makeStereoWav(const SharedFolder& recordings, const CallFileNames& names, int32_t sampleRate, int32_t* length);

// The mono WAV "<base>-mono.wav" with the length the stereo step measured.
bool makeMonoWav(const SharedFolder& recordings, const CallFileNames& names, int32_t sampleRate, int32_t length);
