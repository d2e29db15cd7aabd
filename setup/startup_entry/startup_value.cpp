/*
 * Builds the text of the tray program's start-up value: the program's quoted path in the bin
 * folder, optionally followed by " hidden". It returns nullopt whenever the arguments or the bin
 * folder do not allow exactly that.
 */
#include "setup/startup_entry/startup_value.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "setup/common/install_locations.h"

namespace {

bool sameIgnoringLetterCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps tolower from receiving a negative value.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A bin folder the value can name: a valid TALVENOR_BIN without a double quote, which would end
// the quoted path.
bool usableBinFolder(const std::string& binVariable) {
  // The buffer only takes the function's output, which is then dropped; just its success is used.
  char programFiles[kPathBytes];
  return programFilesFromBinVariable(binVariable.c_str(), programFiles) &&
         binVariable.find('"') == std::string::npos;
}

}  // namespace

std::optional<std::string> startupValueText(const std::string& binVariable, int argumentCount,
                                            const char* const* arguments) {
  // One argument is the program's path; a second, if given, may only be "hidden".
  if (argumentCount < 1 || argumentCount > 2 || !usableBinFolder(binVariable)) return std::nullopt;
  const std::string trayProgram = binVariable + kTrayProgram;
  if (!sameIgnoringLetterCase(arguments[0], trayProgram)) return std::nullopt;
  if (argumentCount == 2 && std::strcmp(arguments[1], "hidden") != 0) return std::nullopt;
  // The path comes from binVariable, so the value keeps its letter case, not that of the argument.
  return "\"" + trayProgram + "\"" + (argumentCount == 2 ? " hidden" : "");
}
