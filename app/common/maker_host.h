// The maker's web server host, the default wherever the host setting is not given.
#pragma once

inline constexpr char kDefaultWebServerHost[] = "www.talvenor-oru.com";
