// The driver's device path and its 21 request codes, each built from device type 0x22, any
// access, its function number and its transfer method.
#include <gtest/gtest.h>

#include <cstring>

#include "app/audio/driver_requests.h"

namespace {

// name labels failures through SCOPED_TRACE; code is the library constant, expected the literal it
// must equal, and function and method the fields it must decode to.
struct RequestRow {
  const char* name;
  DWORD code;
  DWORD expected;
  DWORD function;
  DWORD method;
};

// These are the CTL_CODE transfer methods: 3 is METHOD_NEITHER and 0 is METHOD_BUFFERED.
constexpr DWORD kNeither = 3;
constexpr DWORD kBuffered = 0;

// Each expected value is (0x22 << 16) | (0 << 14) | (function << 2) | method; for example, 0x810
// << 2 = 0x2040, so 0x220000 + 0x2040 + 3 = 0x222043.
const RequestRow kRows[] = {
    {"downloadStartStopEvent", DriverRequest::downloadStartStopEvent, 0x222043, 0x810, kNeither},
    {"downloadSpeakerDataEvent", DriverRequest::downloadSpeakerDataEvent, 0x22204B, 0x812, kNeither},
    {"dereferenceStartStopEvent", DriverRequest::dereferenceStartStopEvent, 0x22204F, 0x813, kNeither},
    {"dereferenceSpeakerDataEvent", DriverRequest::dereferenceSpeakerDataEvent, 0x222057, 0x815, kNeither},
    {"writeCaptureData", DriverRequest::writeCaptureData, 0x222058, 0x816, kBuffered},
    {"getCaptureFormat", DriverRequest::getCaptureFormat, 0x22205C, 0x817, kBuffered},
    {"queryCaptureActive", DriverRequest::queryCaptureActive, 0x222064, 0x819, kBuffered},
    {"detach", DriverRequest::detach, 0x222080, 0x820, kBuffered},
    {"signalSync", DriverRequest::signalSync, 0x222084, 0x821, kBuffered},
    {"downloadSyncEvent", DriverRequest::downloadSyncEvent, 0x22208B, 0x822, kNeither},
    {"dereferenceSyncEvent", DriverRequest::dereferenceSyncEvent, 0x22208F, 0x823, kNeither},
    {"querySpeakerActive", DriverRequest::querySpeakerActive, 0x222090, 0x824, kBuffered},
    {"finalDetach", DriverRequest::finalDetach, 0x222094, 0x825, kBuffered},
    {"getSpeakerFormat", DriverRequest::getSpeakerFormat, 0x222098, 0x826, kBuffered},
    {"readSpeakerData", DriverRequest::readSpeakerData, 0x22209C, 0x827, kBuffered},
    {"downloadSpeakerFormatChangeEvent", DriverRequest::downloadSpeakerFormatChangeEvent, 0x2220A3, 0x828, kNeither},
    {"dereferenceSpeakerFormatChangeEvent", DriverRequest::dereferenceSpeakerFormatChangeEvent, 0x2220A7, 0x829, kNeither},
    {"downloadCaptureFormatChangeEvent", DriverRequest::downloadCaptureFormatChangeEvent, 0x2220C3, 0x830, kNeither},
    {"dereferenceCaptureFormatChangeEvent", DriverRequest::dereferenceCaptureFormatChangeEvent, 0x2220C7, 0x831, kNeither},
    {"downloadZeroSpeakerBufferEvent", DriverRequest::downloadZeroSpeakerBufferEvent, 0x2220CB, 0x832, kNeither},
    {"dereferenceZeroSpeakerBufferEvent", DriverRequest::dereferenceZeroSpeakerBufferEvent, 0x2220CF, 0x833, kNeither},
};

}  // namespace

TEST(DriverRequests, EachCodeIsBuiltFromTypeAccessFunctionAndMethod) {
  // Checking the count makes a dropped or extra row fail instead of passing silently.
  ASSERT_EQ(std::size(kRows), 21u);
  for (const RequestRow& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.code, row.expected);
    EXPECT_EQ(row.code >> 16, 0x22u);             // FILE_DEVICE_UNKNOWN
    EXPECT_EQ((row.code >> 14) & 3, 0u);          // FILE_ANY_ACCESS
    // The function number occupies the 12 bits from bit 2 to bit 13.
    EXPECT_EQ((row.code >> 2) & 0xFFF, row.function);
    EXPECT_EQ(row.code & 3, row.method);
  }
}

TEST(DriverRequests, DevicePathIsTheDriversDosName) {
  EXPECT_STREQ(kDriverDevicePath, "\\\\.\\myTALVENOR");
  // The length checks that the escaped backslashes came out as four prefix characters followed by
  // the name.
  EXPECT_EQ(std::strlen(kDriverDevicePath), 14u);
}
