/*
 * Builds the strings the scanner hands to the converter: the recordings folder with one trailing
 * separator, a call's base name and rate from its marker's name, the call's file pattern, and the
 * converter's command line. buildWaveMpArguments joins quotedArgument, flag and fieldText output
 * with single spaces, reading fixed configuration fields only up to their ends.
 */
#include "app/audio/recording_handoff.h"

#include <cstring>

namespace {

// A configuration text up to its terminator or its field's end, whichever comes first.
std::string fieldText(const char (&field)[kTextBytes]) { return std::string(field, strnlen(field, kTextBytes)); }

const char* flag(uint8_t value) { return value != 0 ? "1" : "0"; }

}  // namespace

std::optional<std::string> scannerFolder(const ConfigurationImage& configuration) {
  std::string folder = fieldText(configuration.recordingsFolder);
  // An empty setting gives nothing; a 252-character one becomes 253 characters with the separator.
  if (folder.empty() || folder.size() > kScannerFolderChars) return std::nullopt;
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

std::optional<CallName> callFromMarker(const std::string& markerName) {
  const size_t dot = markerName.rfind('.');
  // A leading dot would leave an empty base name, so ".16" alone is refused; "a.b.16" gives base
  // "a.b" and rate 16000.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = markerName.substr(dot + 1);
  if (extension != "8" && extension != "16") return std::nullopt;
  return CallName{markerName.substr(0, dot), extension == "8" ? 8000 : 16000};
}

std::optional<std::string> callFilePattern(const std::string& folder, const std::string& baseName) {
  std::string pattern = folder;
  pattern += baseName;
  pattern += ".*";
  if (pattern.size() > kCallPatternChars) return std::nullopt;
  return pattern;
}

std::string quotedArgument(const std::string& value) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');  // before the closing quote
  quoted += '"';
  return quoted;
}

std::string buildWaveMpArguments(const std::string& folder, const CallName& call,
                                 const ConfigurationImage& configuration) {
  std::string arguments;
  const auto add = [&arguments](const std::string& argument) {
    if (!arguments.empty()) arguments += ' ';
    arguments += argument;
  };
  add(quotedArgument(folder));
  add(quotedArgument(call.baseName));
  add(std::to_string(call.rate));
  // Each setting flag becomes "1" for any nonzero value, otherwise "0".
  add(flag(configuration.wavStereo));
  add(flag(configuration.mp3Stereo));
  add(flag(configuration.mp3Mono));
  add(quotedArgument(fieldText(configuration.mp3EncoderPath)));
  add(quotedArgument(fieldText(configuration.mp3StereoArguments)));
  add(quotedArgument(fieldText(configuration.mp3MonoArguments)));
  add(flag(configuration.wavMono));
  return arguments;
}
