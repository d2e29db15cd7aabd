/*
 * Builds the uninstall-reason request path: first the fixed version numbers and the serial, then
 * the percent-encoded e-mail and reason, then the ECN in decimal.
 */
#include "setup/common/reason_path.h"

#include <cstdio>

#include "app/common/percent_encoding.h"

namespace {

// The version of the setup programs: 1.7.47.
constexpr int kVersionA = 1;
constexpr int kVersionB = 7;
constexpr int kVersionC = 47;

}  // namespace

std::string uninstallReasonPath(const std::string& reason, const std::string& email, uint32_t serial, uint32_t ecn) {
  // Room enough for the text with the largest serial, 4294967295.
  char versions[96];
  std::snprintf(versions, sizeof versions, "Version_a=%d&Version_b=%d&Version_c=%d&Serial=%u", kVersionA, kVersionB,
                kVersionC, static_cast<unsigned>(serial));
  std::string path = "//Vellumix//reason.php?";
  path += versions;
  path += "&Email=" + percentEncode(email);
  path += "&Reason=" + percentEncode(reason);
  path += "&ECN=" + std::to_string(ecn);
  return path;
}
