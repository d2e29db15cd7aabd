#pragma once

#include <cstdint>
#include <string>

// The path of the uninstall-reason request; the reason and the e-mail address are encoded.
std::string uninstallReasonPath(const std::string& reason, const std::string& email, uint32_t serial, uint32_t ecn);
