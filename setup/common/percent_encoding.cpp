/*
 * Percent-encodes query text byte by byte, and builds the uninstall-reason request path from the
 * fixed version numbers, the serial, the ECN and the encoded e-mail and reason.
 */
#include "setup/common/percent_encoding.h"

#include <cstdio>

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The version of the setup programs: 1.7.47.
constexpr int kVersionA = 1;
constexpr int kVersionB = 7;
constexpr int kVersionC = 47;

}  // namespace

std::string percentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // Each byte is taken unsigned, so bytes above 0x7F give nibbles 8 to F, not negative
      // indexes. A space, 0x20, gives "%20", and 0xE9 gives "%E9".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

std::string uninstallReasonPath(const std::string& reason, const std::string& email, uint32_t serial, uint32_t ecn) {
  char versions[96];
  // 96 bytes hold the longest result, including a ten-digit serial.
  std::snprintf(versions, sizeof versions, "Version_a=%d&Version_b=%d&Version_c=%d&Serial=%u", kVersionA, kVersionB,
                kVersionC, static_cast<unsigned>(serial));
  std::string path = "//Vellumix//reason.php?";
  path += versions;
  path += "&Email=" + percentEncode(email);
  path += "&Reason=" + percentEncode(reason);
  path += "&ECN=" + std::to_string(ecn);
  return path;
}
