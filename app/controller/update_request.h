// The update check's request path and the answer code of the web server's reply. Portable.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kUpdateReplyBytes = 254;  // the reply body is read once, at most this much
inline constexpr int32_t kNewVersionAnswer = 123;
inline constexpr int32_t kMustExitAnswer = 777;

struct UpdateRequestFields {
  int32_t versionA, versionB, versionC;
  uint32_t serial, ecn;
  std::string mtrx;
};

// "//Vellumix//upgrade.php?..." with the versions, Serial, ECN and the percent-encoded MTRX;
// built without a length limit.
std::string updateRequestPath(const UpdateRequestFields& fields);

// The first decimal number of the body, read as "%d" reads it (leading white space and a sign
// allowed; a number beyond 32 bits is cut to the nearest limit). False when the body does not
// begin with a number.
bool parseAnswerCode(const char* body, int32_t* code);
