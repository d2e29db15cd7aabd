/*
 * Reads the converter's numeric command-line entries: readArgumentNumber parses a leading signed
 * decimal, readArgumentFlag turns that number into on or off, and readSettings applies both to the
 * rate and the four flag positions.
 */
#include "tools/recording_converter/converter_arguments.h"

#include <cctype>

int32_t readArgumentNumber(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    // Checked after each digit in 64 bits, so it cannot overflow; "-2147483648" also takes this
    // exit and gives INT32_MIN.
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool readArgumentFlag(const char* text) { return readArgumentNumber(text) == 1; }

ConverterSettings readSettings(char** argv) {
  ConverterSettings settings;
  settings.sampleRate = readArgumentNumber(argv[kRateArgument]);
  settings.wavStereo = readArgumentFlag(argv[kWavStereoArgument]);
  settings.mp3Stereo = readArgumentFlag(argv[kMp3StereoArgument]);
  settings.mp3Mono = readArgumentFlag(argv[kMp3MonoArgument]);
  settings.wavMono = readArgumentFlag(argv[kWavMonoArgument]);
  return settings;
}
