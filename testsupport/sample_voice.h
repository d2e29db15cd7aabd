// The synthetic speech recordings the build makes with scripts/make_sample_voice.sh: voice A (a
// low male voice) and voice B (a higher female voice), three minutes each at 48,000 Hz, mono,
// 16-bit, in the build folder's sample_voices/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The recording of voice 'a' or 'b', as this build's programs open it (a drive-Z path under Wine).
std::string sampleVoicePath(char voice);
// Half a minute of the same voice reading another text (speech the profile has not heard).
std::string heldOutVoicePath(char voice);

// A path of the build tree (a Linux path) as this build's programs open it.
std::string programPath(const std::string& buildPath);

// The samples of a 16-bit mono WAV with a 44-byte header and its rate; false when it cannot be
// read.
bool readWavSamples(const std::string& path, std::vector<int16_t>& samples, int32_t& rate);
