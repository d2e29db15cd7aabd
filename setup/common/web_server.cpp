/*
 * Reads the web server's host from a machine setting under kSettingsKey, with an optional port
 * after the last colon; a missing or empty setting gives the default host on port 80.
 */
#include "setup/common/web_server.h"

#include <cstdlib>

#include "app/controller/maker_host.h"
#include "setup/common/system_folders.h"

namespace {

const char kSettingsKey[] = "SOFTWARE\\Talvenor\\Oru";
constexpr unsigned short kHttpPort = 80;

}  // namespace

WebServer webServerHost() {
  char setting[256];
  if (!readMachineText(kSettingsKey, "WebServerHost", setting, sizeof setting) || setting[0] == '\0') {
    return {kDefaultWebServerHost, kHttpPort};
  }
  const std::string text = setting;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {text, kHttpPort};
  const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  // strtol reads leading digits only. A port of 0, no digits at all (as in "h:x") or a port over
  // 65535 keeps the host before the colon and uses port 80.
  if (port <= 0 || port > 65535) return {text.substr(0, colon), kHttpPort};
  return {text.substr(0, colon), static_cast<unsigned short>(port)};
}
