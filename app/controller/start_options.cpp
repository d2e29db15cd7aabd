/*
 * Takes the bin folder's text from the environment value or the command line, checks its length,
 * and looks for a word in the command line; the three helpers share no state.
 */
#include "app/controller/start_options.h"

#include <cstring>

char* binFolderSource(char* environmentValue, char* commandLine) {
  if (environmentValue != nullptr) return environmentValue;
  if (commandLine == nullptr) return nullptr;
  char* found = std::strstr(commandLine, kBinFolderArgument);
  return found != nullptr ? found + std::strlen(kBinFolderArgument) : nullptr;
}

bool binFolderUsable(const char* source) {
  return source != nullptr && std::strlen(source) <= kLongestBinFolder;
}

bool commandLineHas(const char* commandLine, const char* word) {
  return commandLine != nullptr && std::strstr(commandLine, word) != nullptr;
}
