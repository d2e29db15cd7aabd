// The text of the tray program's machine-wide start-up value ("TalvenorOru" under HKLM's Run key)
// that the start-up entry program writes.
#pragma once

#include <optional>
#include <string>

// The value's text for the program's arguments (without its own name), given the machine's
// TALVENOR_BIN (empty when absent), or nothing when the value is only to be removed. Any user may
// start the program and the value starts its program at every user's logon, so the text comes from
// the bin folder alone: the quoted path of "Talvenor_Oru.exe" there, then " hidden" when asked.
// It is given only for a valid TALVENOR_BIN and exactly the tray program's arguments: that path
// (letters in either case, but no other spelling of it) and, optionally, "hidden".
std::optional<std::string> startupValueText(const std::string& binVariable, int argumentCount,
                                            const char* const* arguments);
