// The emergency report: the tail kept of the error log and its numbered, encoded chunks.
#include "app/controller/emergency_report.h"

#include <gtest/gtest.h>

namespace {

// These fields are shared by the tests below. The serial is above 2^31 and the two texts hold a
// space, slash, colon and ampersand, so the path test shows that the serial prints unsigned and
// the texts are percent-encoded.
const ReportFields kFields = {1, 7, 47, 4000000000u, 12, "12/14/26 21:05:09", "a b&c"};

// This returns everything after "&Error=" (7 characters), which is the chunk index, a colon and
// the chunk. It relies on Error being the last field, as the path test shows.
std::string errorField(const std::string& path) { return path.substr(path.find("&Error=") + 7); }

TEST(EmergencyReport, TheTailIsCutIntoNumberedChunksOf500) {
  struct Case {
    size_t tailChars;
    std::vector<size_t> chunks;
  };
  // An empty tail still gives one chunk, "0:". With 501 characters the tail gives 500 and then 1.
  // With 2499 it gives four chunks of 500 and one of 499.
  const Case cases[] = {{0, {0}}, {500, {500}}, {501, {500, 1}}, {2499, {500, 500, 500, 500, 499}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tailChars);
    const std::vector<std::string> paths = emergencyReportPaths(std::string(c.tailChars, 'x'), kFields);
    ASSERT_EQ(paths.size(), c.chunks.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(errorField(paths[i]), std::to_string(i) + ":" + std::string(c.chunks[i], 'x'));
    }
  }
}

TEST(EmergencyReport, ThePathCarriesTheFieldsWithTextsPercentEncoded) {
  const std::vector<std::string> paths = emergencyReportPaths("E;x~1", kFields);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0],
            "//Vellumix//emergency_exit.php?Version_a=1&Version_b=7&Version_c=47&Serial=4000000000"
            "&ECN=12&LocalDT=12%2F14%2F26%2021%3A05%3A09&MTRX=a%20b%26c&Error=0:E%3Bx~1");
  // A worst-case chunk (every byte encoded) is not cut short.
  const std::string worst = emergencyReportPaths(std::string(500, '\xff'), kFields)[0];
  // The "0:" prefix is 2 characters, and each of the 500 bytes encodes as three characters (%XX),
  // so the field is 1502 characters long.
  EXPECT_EQ(errorField(worst).size(), 2 + 500u * 3);
}

TEST(EmergencyReport, TheTailKeepsTheLast2499Characters) {
  std::string tail;
  std::string all;
  for (int i = 0; i < 40; ++i) {
    const std::string piece = std::to_string(i) + std::string(100, 'a' + i % 26) + ";";
    appendToReportTail(tail, piece);
    all += piece;
  }
  // The forty pieces of 102 or 103 characters add up to far more than 2499, so only the end is
  // kept. The two short pieces further down fit and are kept whole, in order.
  EXPECT_EQ(tail, all.substr(all.size() - 2499));
  std::string shortTail;
  appendToReportTail(shortTail, "one;");
  appendToReportTail(shortTail, "two;");
  EXPECT_EQ(shortTail, "one;two;");
}

}  // namespace
