// The setup programs' portable rules: reading TALVENOR_BIN back into the Program Files folder,
// the OS code and its driver installer variant, and the bounded path texts.
#include <gtest/gtest.h>

#include <cstring>

#include "setup/common/bounded_text.h"
#include "setup/common/driver_variants.h"
#include "setup/common/install_locations.h"
#include "setup/common/reason_path.h"

namespace {

// Traced through programFilesFromBinVariable: the value must end exactly in "\Talvenor\bin\", in
// that case and with the closing separator. What comes before that ending is written out, so
// "D:\Talvenor\bin\" gives "D:" and the bare ending gives an empty folder. Values of 14 and 255
// characters pass, and 256 fails.
TEST(BinVariableTest, OnlyAnExactEndingWithinTheLengthLimitsIsValid) {
  struct Case {
    std::string value;
    bool valid;
    const char* programFiles;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Talvenor\\bin\\", true, "C:\\Program Files"},
      {"D:\\Talvenor\\bin\\", true, "D:"},
      {"\\Talvenor\\bin\\", true, ""},  // exactly 14 characters
      {"Talvenor\\bin\\", false, ""},   // 13
      {"C:\\talvenor\\bin\\", false, ""},
      {"C:\\Talvenor\\bin", false, ""},
      {"C:\\Talvenor\\BIN\\", false, ""},
      {std::string(241, 'x') + "\\Talvenor\\bin\\", true, nullptr},  // 255 characters
      {std::string(242, 'x') + "\\Talvenor\\bin\\", false, ""},      // 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char programFiles[kPathBytes] = "unchanged";
    EXPECT_EQ(programFilesFromBinVariable(c.value.c_str(), programFiles), c.valid);
    // The written folder is compared only for valid cases that name one; the 255-character case
    // gives null, so only its result is checked.
    if (c.valid && c.programFiles != nullptr) {
      EXPECT_STREQ(programFiles, c.programFiles);
    }
  }
}

TEST(OsCodeTest, VersionsAndProgramFilesGiveTheirCodeAndVariant) {
  struct Case {
    const char* version;
    const char* programFiles;
    int code;
    const char* variant;
  };
  const Case cases[] = {
      {"5.0", "C:\\Program Files", 0, "Talvenor_Oru_XP_Instdrv.exe"},
      {"5.1", "C:\\Program Files (x86)", 1, "Talvenor_Oru_XP_Instdrv.exe"},
      {"6.0", "C:\\Program Files", 6, "Talvenor_Oru_Vista_32_Instdrv.exe"},
      {"6.0", "C:\\Program Files (x86)", 7, "Talvenor_Oru_Vista_64_Instdrv.exe"},
      {"6.1", "C:\\Program Files", 2, "Talvenor_Oru_Win7_32_Instdrv.exe"},
      {"6.1", "C:\\Program Files (x86)", 3, "Talvenor_Oru_Win7_64_Instdrv.exe"},
      {"6.2", "", 4, "Talvenor_Oru_Win7_32_Instdrv.exe"},
      {"6.3", "C:\\Program Files (x86)", 5, "Talvenor_Oru_Win7_64_Instdrv.exe"},
      {"5.2", "C:\\Program Files", kRefusedSystem, nullptr},
      {"10.0", "C:\\Program Files", kRefusedSystem, nullptr},
      {"6.1 ", "C:\\Program Files", kRefusedSystem, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.programFiles);
    const int code = osCodeFor(c.version, c.programFiles);
    EXPECT_EQ(code, c.code);
    if (c.variant != nullptr) {
      EXPECT_STREQ(driverVariantFor(code), c.variant);
    }
  }
  EXPECT_EQ(driverVariantFor(8), nullptr);
  EXPECT_EQ(driverVariantFor(kRefusedSystem), nullptr);
}

// Appending "e" would need 9 bytes, so appendText fails and keeps the text whole. copyText of 8
// characters fails and leaves an empty string rather than a cut prefix.
TEST(BoundedTextTest, ATextThatDoesNotFitIsRefusedNotCut) {
  char path[8];
  EXPECT_TRUE(joinText(path, "C:", "\\abcd"));  // 7 characters and the terminator
  EXPECT_STREQ(path, "C:\\abcd");
  EXPECT_FALSE(appendText(path, "e"));
  EXPECT_STREQ(path, "C:\\abcd");
  EXPECT_FALSE(copyText(path, "12345678"));
  EXPECT_STREQ(path, "");

  // appendSeparator adds the backslash only when the text lacks one, and reports true in both
  // cases.
  char folder[8] = "C:\\a";
  EXPECT_TRUE(appendSeparator(folder));
  EXPECT_TRUE(appendSeparator(folder));  // already there: nothing added
  EXPECT_STREQ(folder, "C:\\a\\");
}

}  // namespace

namespace {

// The typed reason and email are percent-encoded, so an "&" or "=" in them cannot end their field:
// "\r\n" becomes %0D%0A, "+" becomes %2B, "@" becomes %40 and a space becomes %20. The serial
// prints as an unsigned number, so its largest 32-bit value comes out whole.
TEST(UninstallReasonTest, TypedTextsArePercentEncodedAndCannotAddQueryFields) {
  EXPECT_EQ(uninstallReasonPath("NRG", "", 0, 0),
            "//Vellumix//reason.php?Version_a=1&Version_b=7&Version_c=47&Serial=0&Email=&Reason=NRG&ECN=0");
  EXPECT_EQ(uninstallReasonPath("too loud\r\nA&ECN=1", "me+x@host.org", 4294967295u, 7),
            "//Vellumix//reason.php?Version_a=1&Version_b=7&Version_c=47&Serial=4294967295"
            "&Email=me%2Bx%40host.org&Reason=too%20loud%0D%0AA%26ECN%3D1&ECN=7");
}

}  // namespace
