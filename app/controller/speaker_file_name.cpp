/*
 * Checks a speaker name character by character, then for "..", a trailing blank or dot and a
 * reserved device base name; the length test uses the longest path built from the name, the one
 * ending in ".wav".
 */
#include "app/controller/speaker_file_name.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr char kForbidden[] = "\\/:*?\"<>|";
constexpr size_t kRecordingSuffixLength = 4;  // ".wav"

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, matched without case on the part before the
// first dot.
bool isReservedDeviceName(const char* name) {
  std::string base(name, std::strcspn(name, "."));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

bool isSafeSpeakerFileName(const char* name, size_t binFolderLength) {
  const size_t length = std::strlen(name);
  if (length == 0) return false;
  // Example: a 40-character bin folder, 9 characters for "..\\audio\\" and 4 for ".wav" leave at
  // most 202 characters for the name.
  if (binFolderLength + std::strlen(kAudioFolder) + length + kRecordingSuffixLength >
      kLongestSpeakerPath) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || std::strchr(kForbidden, c) != nullptr) return false;
  }
  if (std::strstr(name, "..") != nullptr) return false;
  if (name[length - 1] == ' ' || name[length - 1] == '.') return false;
  return !isReservedDeviceName(name);
}
