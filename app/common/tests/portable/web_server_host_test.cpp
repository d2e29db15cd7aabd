// The web server's host setting and the percent-encoding of request values.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common/percent_encoding.h"
#include "app/common/web_server_host.h"

namespace {

void setVariable(const char* value) {
#ifdef _WIN32
  // The variable is set in this process's own environment, so webServerHost reads it through
  // getenv. The 1 passed to setenv overwrites any earlier value.
  _putenv_s(kWebServerHostVariable, value);
#else
  setenv(kWebServerHostVariable, value, 1);
#endif
}

TEST(WebServerHost, TheSettingGivesHostAndPortWithTheMakersHostOnPort80AsDefault) {
  struct Case {
    const char* setting;
    const char* host;
    uint16_t port;
  };
  // The port is the text after the last colon. The values 0 and 65536, a trailing non-digit and an
  // empty port all give 80, while the host keeps the text before the colon.
  const Case cases[] = {
      {nullptr, kDefaultWebServerHost, 80},
      {"", kDefaultWebServerHost, 80},
      {"127.0.0.1", "127.0.0.1", 80},
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {"example.org:65535", "example.org", 65535},
      {"example.org:0", "example.org", 80},
      {"example.org:65536", "example.org", 80},
      {"example.org:80x", "example.org", 80},
      {"example.org:", "example.org", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "(none)" : c.setting);
    const WebServer server = webServerFromSetting(c.setting);
    EXPECT_EQ(server.host, c.host);
    EXPECT_EQ(server.port, c.port);
  }
}

TEST(WebServerHost, TheEnvironmentHoldsTheSetting) {
  setVariable("127.0.0.1:4711");
  EXPECT_EQ(webServerHost().port, 4711);
  setVariable("");
  EXPECT_EQ(webServerHost().host, kDefaultWebServerHost);
}

TEST(WebServerHost, PageAddressesNameThePortOnlyWhenItIsNot80) {
  EXPECT_EQ(webPageAddress({"www.example.org", 80}, "faq.html#Vellumix"),
            "http://www.example.org/faq.html#Vellumix");
  EXPECT_EQ(webPageAddress({"127.0.0.1", 8080}, "vellumix-integration.html"),
            "http://127.0.0.1:8080/vellumix-integration.html");
}

TEST(PercentEncoding, OnlyUnreservedAsciiStaysAndHexIsUpperCase) {
  EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
  // Every byte outside the unreserved set becomes a percent sign and two upper-case hex digits,
  // including bytes of 0x80 and above and the newline.
  EXPECT_EQ(percentEncode("\xE9/% &=+\n\xFF"), "%E9%2F%25%20%26%3D%2B%0A%FF");
  // The string has length 3 with a zero byte inside, so the encoder must use the full length and
  // not stop at the zero.
  EXPECT_EQ(percentEncode(std::string("a\0b", 3)), "a%00b");
}

}  // namespace
