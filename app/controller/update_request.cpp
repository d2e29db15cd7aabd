/*
 * Builds the update check's GET path from the version, serial and ECN numbers and the
 * percent-encoded MTRX text. It also reads the answer code at the start of the server's reply
 * body.
 */
#include "app/controller/update_request.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/common/percent_encoding.h"

std::string updateRequestPath(const UpdateRequestFields& fields) {
  char numbers[128];  // five numbers of at most 11 characters each, with their names
  std::snprintf(numbers, sizeof numbers, "Version_a=%d&Version_b=%d&Version_c=%d&Serial=%u&ECN=%u",
                static_cast<int>(fields.versionA), static_cast<int>(fields.versionB),
                static_cast<int>(fields.versionC), static_cast<unsigned>(fields.serial),
                static_cast<unsigned>(fields.ecn));
  // MTRX goes last, outside the fixed buffer, so its length is not limited.
  return std::string("//Vellumix//upgrade.php?") + numbers + "&MTRX=" + percentEncode(fields.mtrx);
}

bool parseAnswerCode(const char* body, int32_t* code) {
  char* end = nullptr;
  const long long value = std::strtoll(body, &end, 10);
  if (end == body) return false;
  // strtoll reads 64 bits; a larger value is clamped, so "99999999999" gives 2147483647.
  if (value > std::numeric_limits<int32_t>::max()) {
    *code = std::numeric_limits<int32_t>::max();
  } else if (value < std::numeric_limits<int32_t>::min()) {
    *code = std::numeric_limits<int32_t>::min();
  } else {
    *code = static_cast<int32_t>(value);
  }
  return true;
}
