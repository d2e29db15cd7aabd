#include "setup/startup_entry/startup_value.h"

std::optional<std::string> startupValueText(int argumentCount, const char* const* arguments) {
  if (argumentCount < 1 || argumentCount > 2) return std::nullopt;
  const std::string path = arguments[0];
  std::string text = !path.empty() && path[0] == '"' ? path : "\"" + path + "\"";
  if (argumentCount == 2) text += std::string(" ") + arguments[1];
  return text;
}

std::string unquotedPath(const std::string& argument) {
  std::string path = argument;
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  if (!path.empty() && path.back() == '"') path.pop_back();
  return path;
}
