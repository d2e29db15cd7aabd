/*
 * Builds paths to the build's sample recordings and turns Linux build paths into paths this
 * program can open. It also reads a WAV by fixed offsets rather than by walking its chunks, so
 * only files with the 44-byte layout read correctly.
 */
#include "sample_voice.h"

#include <fstream>
#include <iterator>

std::string programPath(const std::string& buildPath) {
#ifdef _WIN32
  // Wine maps the Linux root to drive Z.
  if (buildPath.empty() || buildPath[0] != '/') return buildPath;
  std::string windows = "Z:";
  // Each slash becomes a backslash after the drive prefix, so /tmp/a.wav becomes Z:\tmp\a.wav.
  for (char c : buildPath) windows += c == '/' ? '\\' : c;
  return windows;
#else
  return buildPath;
#endif
}

std::string sampleVoicePath(char voice) {
  return programPath(std::string(ORU_SAMPLE_VOICE_DIR) + "/voice_" + voice + ".wav");
}

std::string heldOutVoicePath(char voice) {
  return programPath(std::string(ORU_SAMPLE_VOICE_DIR) + "/held_out_" + voice + ".wav");
}

bool readWavSamples(const std::string& path, std::vector<int16_t>& samples, int32_t& rate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
  if (bytes.size() < 44) return false;
  // The rate is the little-endian field at bytes 24 to 27; sample data is taken to start right
  // after the header, at byte 44.
  rate = static_cast<int32_t>(bytes[24] | (bytes[25] << 8) | (bytes[26] << 16) |
                              (static_cast<uint32_t>(bytes[27]) << 24));
  samples.clear();
  // An odd trailing byte is dropped, and a file of exactly 44 bytes gives no samples but still
  // returns true.
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return true;
}
