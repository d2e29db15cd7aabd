// The MP3 steps: the user's encoder program turns the stereo WAV into an MP3 file, written
// under the work file's name and then moved to its final name.
#pragma once

#include <cstddef>

#include "engine/core/shared_folder_win32.h"
#include "tools/recording_converter/call_file_names.h"

constexpr size_t kEncoderPathBytes = 1000;
constexpr size_t kEncoderParameterBytes = 10000;

// "<options> "<input>" "<output>"": the file names quoted, so that a name with blanks stays
// one argument. False when the text does not fit in size bytes.
bool buildEncoderParameters(const char* options, const char* input, const char* output,
                            char* parameters, size_t size);

// Creates the work file afresh in recordings (the held folder at folder) and holds it, starts
// the encoder hidden in folder with the options, the stereo WAV as input and the work file as
// output, waits for it to end and moves the work file to target (one left empty is removed
// first). A work file that cannot be
// created, an encoder that cannot be started or that ends with a non-zero status fails the
// step. A false result has been logged; the caller takes the failure exit.
bool encodeMp3(const char* encoder, const char* options, const char* folder, const SharedFolder& recordings,
               const CallFileNames& names, const char* target);
