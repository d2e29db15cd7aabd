// The maker's web server: the setting webServerHost, kept in the machine registry under
// HKLM "SOFTWARE\Talvenor\Oru" as the text value "WebServerHost" ("host", or "host:port" for a
// server on another port than 80). Without the value, the maker's own host on port 80.
#pragma once

#include <string>

struct WebServer {
  std::string host;
  unsigned short port;
};

WebServer webServerHost();
