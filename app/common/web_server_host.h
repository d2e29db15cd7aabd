// The maker's web server (the setting webServerHost), one home for every program: the
// environment variable TALVENOR_WEB_SERVER_HOST, "host" or "host:port", which a user sets
// beside the installation (as TALVENOR_BIN) and a test sets for the programs it starts. Without
// it, the maker's host on the web port 80.
#pragma once

#include <cstdint>
#include <string>

#include "app/common/maker_host.h"

inline constexpr char kWebServerHostVariable[] = "TALVENOR_WEB_SERVER_HOST";
inline constexpr uint16_t kWebPort = 80;

struct WebServer {
  std::string host;
  uint16_t port;
};

// The setting's text as given; null or empty gives the maker's host. A port that is not a
// number from 1 to 65535 gives port 80.
WebServer webServerFromSetting(const char* setting);

// The setting as the environment holds it now.
WebServer webServerHost();

// "http://host/page", with ":port" after the host when the port is not 80.
std::string webPageAddress(const WebServer& server, const std::string& page);
