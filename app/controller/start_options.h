// What the tray program's command line and environment say at start-up.
#pragma once

#include <cstddef>

// The longest bin folder the program accepts: every path it derives from the folder, the longest
// being the profile builder's "\\Talvenor_Oru_RegisterFromWav.exe", must fit a 256-byte buffer.
inline constexpr size_t kLongestBinFolder = 222;

inline constexpr char kBinFolderVariable[] = "TALVENOR_BIN";
inline constexpr char kBinFolderArgument[] = "TALVENOR_BIN=";

// The text the bin folder is taken from: the environment value when there is one (also when it is
// empty), else everything behind the first "TALVENOR_BIN=" of the command line, unchanged. Null
// when neither exists.
char* binFolderSource(char* environmentValue, char* commandLine);

// A bin folder text the program can use: not longer than kLongestBinFolder.
bool binFolderUsable(const char* source);

// The command-line words "emergency" and "hidden" count anywhere, case-sensitive, even inside the
// bin folder's text.
bool commandLineHas(const char* commandLine, const char* word);
