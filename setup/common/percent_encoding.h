// Query values that carry text: ASCII letters, digits, "-", ".", "_" and "~" stay, every other
// byte becomes "%" and two upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

std::string percentEncode(const std::string& text);

// The path of the uninstall-reason request; the reason and the e-mail address are encoded.
std::string uninstallReasonPath(const std::string& reason, const std::string& email, uint32_t serial, uint32_t ecn);
