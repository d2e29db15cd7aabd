// What the recording scanner hands to the recording converter: the folder it searches, a call's
// base name and rate from its marker's name, the call's file pattern, and the converter's
// command line. Portable; the scanner's searches and the converter's start are Windows code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/controller/configuration_image.h"

inline constexpr size_t kScannerFolderChars = 252;  // of the setting, before the separator
inline constexpr size_t kCallPatternChars = 255;

// The recordings folder with one trailing backslash; nothing for an empty or longer setting.
std::optional<std::string> scannerFolder(const ConfigurationImage& configuration);

struct CallName {
  std::string baseName;  // the marker's name without its dot and extension
  int32_t rate;          // 8000 or 16000
};

// A marker's name: the text after its last dot must be exactly "8" or "16".
std::optional<CallName> callFromMarker(const std::string& markerName);

// The pattern of the call's files, folder + base name + ".*"; nothing when it is too long.
std::optional<std::string> callFilePattern(const std::string& folder, const std::string& baseName);

// One argument as the Windows command line carries it: in double quotes, a quote inside as \",
// and backslashes doubled where they come before a quote (also before the closing one). An
// ordinary value becomes exactly "value".
std::string quotedArgument(const std::string& value);

// The converter's ten arguments: folder, base name, rate, stereo WAV, stereo MP3, mono MP3,
// encoder, stereo options, mono options, mono WAV. Each text of the configuration is read only
// up to its field's end.
std::string buildWaveMpArguments(const std::string& folder, const CallName& call,
                                 const ConfigurationImage& configuration);

#ifdef _WIN32
#include <windows.h>

// The stability test and hand-over of one call found in folder: its files are looked at twice,
// 10 s apart; when none appeared or changed size and at least three exist, the converter is run
// hidden at idle priority and waited for. True when it ran.
bool processSingleCallRecordingFiles(const std::string& folder, const CallName& call);
// One scanner pass over the markers of one rate.
void scanRecordingsOnce(bool eightKilohertz);
// The scanner thread: a pass every 10 s, alternating the rates; it never ends.
DWORD WINAPI lookForRecordingFilesThread(void* unused);
#endif
