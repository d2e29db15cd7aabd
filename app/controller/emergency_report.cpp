#include "app/controller/emergency_report.h"

#include <algorithm>
#include <cstdio>

#include "app/common/percent_encoding.h"

void appendToReportTail(std::string& tail, const std::string& piece) {
  const size_t total = tail.size() + piece.size();
  // Example: a 2,400-character tail and a 200-character piece total 2,600. The oldest 101
  // characters go, leaving 2,299 + 200 = 2,499. A piece longer than 2,499 empties the tail and is
  // kept whole.
  if (total > kReportTailChars) tail.erase(0, std::min(tail.size(), total - kReportTailChars));
  tail += piece;
}

std::vector<std::string> emergencyReportPaths(const std::string& tail, const ReportFields& fields) {
  char head[160];
  std::snprintf(head, sizeof head,
                "//Vellumix//emergency_exit.php?Version_a=%d&Version_b=%d&Version_c=%d&Serial=%u&ECN=%u&LocalDT=",
                static_cast<int>(fields.versionA), static_cast<int>(fields.versionB),
                static_cast<int>(fields.versionC), static_cast<unsigned>(fields.serial),
                static_cast<unsigned>(fields.ecn));
  const std::string common =
      head + percentEncode(fields.localTime) + "&MTRX=" + percentEncode(fields.mtrx) + "&Error=";
  std::vector<std::string> paths;
  size_t start = 0;
  // do-while makes an empty tail still give one path, ending "0:". A 1,200-character tail gives
  // chunks of 500, 500 and 200 numbered 0, 1 and 2.
  do {
    const std::string chunk = tail.substr(start, kReportChunkChars);
    start += chunk.size();
    paths.push_back(common + std::to_string(paths.size()) + ":" + percentEncode(chunk));
  } while (start < tail.size());
  return paths;
}
