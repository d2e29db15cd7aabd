// The converter's command line: the recordings folder, the call's base name, the rate, four
// flags, the MP3 encoder and its two option strings.
#pragma once

#include <cstdint>

// Entries of a valid command line, the program's own path at position 0 included.
constexpr int kArgumentCount = 11;

enum ArgumentPosition {
  kFolderArgument = 1,
  kBaseNameArgument = 2,
  kRateArgument = 3,
  kWavStereoArgument = 4,
  kMp3StereoArgument = 5,
  kMp3MonoArgument = 6,
  kEncoderArgument = 7,
  kStereoOptionsArgument = 8,
  kMonoOptionsArgument = 9,
  kWavMonoArgument = 10,
};

struct ConverterSettings {
  int32_t sampleRate;
  bool wavStereo;  // keep the stereo WAV
  bool mp3Stereo;  // encode the stereo MP3
  bool mp3Mono;    // encode the mono MP3
  bool wavMono;    // write the mono WAV
};

// The argument's leading decimal number: blanks skipped, an optional sign, the digits up to
// the first other character; 0 without digits. Values beyond 32 bits saturate.
int32_t readArgumentNumber(const char* text);

// A flag is on exactly when its number is 1.
bool readArgumentFlag(const char* text);

// The rate and the four flags of a command line of kArgumentCount entries.
ConverterSettings readSettings(char** argv);
