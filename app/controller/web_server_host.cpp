/*
 * Returns the environment variable's host when it is set and not empty, else the default.
 */
#include "app/controller/web_server_host.h"

#include <cstdlib>

std::string webServerHost() {
  const char* host = std::getenv(kWebServerHostVariable);
  return host != nullptr && *host != '\0' ? host : kDefaultWebServerHost;
}
