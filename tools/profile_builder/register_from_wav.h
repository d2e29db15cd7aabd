// Talvenor_Oru_RegisterFromWav: builds a speaker's profile from a WAV recording with the engine's
// registration and writes it as a registration file (the profile's size as a little-endian u32,
// then the profile). Every message goes to the standard error stream.
#pragma once

#include "tools/profile_builder/registration_run.h"

// The program: status 0 after a profile was written, else 1.
int registerFromWavMain(int argc, char** argv);

// The usage line with the program path; status 1.
int printUsage(char** argv);

// The registration run over the input file and the writing of the output; 0 or 1.
int registerFromWavFile(const char* inputPath, const char* outputPath);
