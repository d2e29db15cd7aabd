// The machine-wide start-up value of the tray program: "TalvenorOru" under HKLM's Run key.
#pragma once

#include <optional>
#include <string>

inline constexpr char kRunKey[] = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
inline constexpr char kStartupValueName[] = "TalvenorOru";

// The value's text for the program's arguments (without its own name), or nothing when the value
// is only to be removed: with one or two arguments, the first quoted unless it already begins
// with a double quote, then a blank and the second; no argument or more than two remove it.
std::optional<std::string> startupValueText(int argumentCount, const char* const* arguments);

// The path argument without the double quotes that may enclose it.
std::string unquotedPath(const std::string& argument);
