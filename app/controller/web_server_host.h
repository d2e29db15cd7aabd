// The host of the maker's web pages and server requests: the environment variable
// TALVENOR_WEB_SERVER_HOST when it is set, the maker's host otherwise.
#pragma once

#include <string>

#include "app/controller/maker_host.h"

inline constexpr char kWebServerHostVariable[] = "TALVENOR_WEB_SERVER_HOST";

std::string webServerHost();
