// The emergency report's content: the tail of the error log and the request paths that carry it
// to the web server in numbered chunks. Portable; the sending is in fatal_error.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kReportTailChars = 2499;   // the most of the log's end that is sent
inline constexpr long kReportTailSeekBytes = 2500;  // read from this far before the end ...
inline constexpr long kReportWholeLogBytes = 2510;  // ... when the log is longer than this
inline constexpr size_t kReportChunkChars = 500;

// Appends one piece of the log (line ends already ";") to the tail, dropping its oldest
// characters so that tail and piece together hold at most kReportTailChars (pieces are short).
void appendToReportTail(std::string& tail, const std::string& piece);

struct ReportFields {
  int32_t versionA, versionB, versionC;
  uint32_t serial, ecn;
  std::string localTime;  // "MM/DD/YY HH:MM:SS", or empty
  std::string mtrx;
};

// One request path per chunk of up to 500 characters, numbered from 0; an empty tail still
// gives one request. Built without a length limit.
std::vector<std::string> emergencyReportPaths(const std::string& tail, const ReportFields& fields);
