// The update check's request path and how the reply body gives the answer code.
#include <gtest/gtest.h>

#include <string>

#include "app/controller/update_request.h"

namespace {

TEST(UpdateRequest, ThePathCarriesTheVersionsTheValuesAndTheEncodedMtrx) {
  // The fields come in a fixed order: three versions, the serial, the ECN, then MTRX. An empty
  // MTRX leaves "MTRX=" with nothing after it.
  EXPECT_EQ(updateRequestPath({1, 7, 47, 0, 0, ""}),
            "//Vellumix//upgrade.php?Version_a=1&Version_b=7&Version_c=47&Serial=0&ECN=0&MTRX=");
  // Here -1 prints signed while the largest 32-bit serial prints unsigned. The "&" and "=" inside
  // MTRX are encoded, so the text cannot add a second Serial field. Byte 0xE9 becomes uppercase
  // %E9.
  EXPECT_EQ(updateRequestPath({-1, 7, 47, 4294967295u, 12, "a b&Serial=9/\xE9"}),
            "//Vellumix//upgrade.php?Version_a=-1&Version_b=7&Version_c=47&Serial=4294967295"
            "&ECN=12&MTRX=a%20b%26Serial%3D9%2F%E9");
}

TEST(UpdateRequest, AnMtrxOfAnyLengthIsCarriedWhole) {
  // Every byte encoded: three times the text, far beyond any fixed request buffer.
  const std::string path = updateRequestPath({1, 7, 47, 0, 0, std::string(400, '\xFF')});
  const std::string field = path.substr(path.find("&MTRX=") + 6);
  // Each of the 400 bytes becomes three characters, giving 400 * 3 = 1200.
  EXPECT_EQ(field.size(), 1200u);
  EXPECT_EQ(field.substr(0, 6), "%FF%FF");
}

TEST(UpdateRequest, TheAnswerCodeIsTheFirstNumberOfTheBody) {
  struct Case {
    const char* body;
    bool read;
    int32_t code;
  };
  // Leading whitespace is skipped, one sign is allowed, and digits stop at the first non-digit.
  // Values past the int32 range clamp to its limits. A body with no digits first gives false.
  const Case cases[] = {
      {"123", true, 123},
      {" 777", true, 777},
      {"\r\n\t124\n", true, 124},
      {"0", true, 0},
      {"-5", true, -5},
      {"+123", true, 123},
      {"123abc", true, 123},
      {"99999999999", true, 2147483647},
      {"-99999999999", true, -2147483647 - 1},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"<html><body>404 Not Found</body></html>", false, 0},
      {"x123", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The code is preset to -1, so the "0" case shows that a read really wrote 0.
    int32_t code = -1;
    EXPECT_EQ(parseAnswerCode(c.body, &code), c.read);
    if (c.read) {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
