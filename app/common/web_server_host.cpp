/*
 * Turns a host setting into a host and a port, reads that setting from the environment whenever it
 * is asked, and builds page addresses that leave out the default port.
 */
#include "app/common/web_server_host.h"

#include <cstdlib>

WebServer webServerFromSetting(const char* setting) {
  if (setting == nullptr || *setting == '\0') return {kDefaultWebServerHost, kWebPort};
  const std::string text = setting;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {text, kWebPort};
  const std::string portText = text.substr(colon + 1);
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  // An empty port, trailing characters (for "80x", end stops at 'x') or a value outside 1 to 65535
  // each give port 80. The host part is kept in every case.
  const bool usable = !portText.empty() && *end == '\0' && port >= 1 && port <= 65535;
  return {text.substr(0, colon), usable ? static_cast<uint16_t>(port) : kWebPort};
}

WebServer webServerHost() { return webServerFromSetting(std::getenv(kWebServerHostVariable)); }

std::string webPageAddress(const WebServer& server, const std::string& page) {
  std::string address = "http://";
  address += server.host;
  if (server.port != kWebPort) {
    address += ':';
    address += std::to_string(server.port);
  }
  address += '/';
  address += page;
  return address;
}
