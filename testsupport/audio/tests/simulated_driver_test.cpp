// The simulated driver answers each request as the audio side relies on, signals its events
// and shows the faults its switches ask for.
#include <gtest/gtest.h>

#include <vector>

#include "app/audio/seam/clock.h"
#include "app/audio/seam/driver_port.h"
#include "testsupport/audio/scaled_clock.h"
#include "testsupport/audio/simulated_driver.h"

namespace {

using sim::DriverEventKind;
namespace code = sim::code;

// Waits zero milliseconds, so it only polls: true if the event is set at this moment, without
// blocking the test.
bool isSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Each test starts with a reset driver and clock, the device already open, and one unsignalled
// event per driver event kind, indexed in DriverEventKind order.
class SimulatedDriverTest : public ::testing::Test {
 protected:
  // The driver is reset before the open because it allows one open at a time, so an open left over
  // from an earlier test would make this one fail with a sharing violation.
  void SetUp() override {
    driver().reset();
    sim::scaledClock().reset();
    device = DriverPort::open("\\\\.\\myTALVENOR");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Manual-reset events stay signalled until ResetEvent, so a signal is still visible when
    // isSignalled polls it later; the tests reset them by hand between checks.
    for (HANDLE& e : events) e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    for (HANDLE e : events) CloseHandle(e);
    driver().reset();
  }

  sim::SimulatedDriver& driver() { return sim::simulatedDriver(); }

  // Presets `returned` to 12345, so a test can tell whether the call wrote a byte count. An event
  // download passes its handle as the input pointer with zero input length.
  BOOL send(DWORD request, const void* in = nullptr, DWORD inLength = 0, void* out = nullptr,
            DWORD outLength = 0) {
    returned = 12345;
    return DriverPort::control(device, request, in, inLength, out, outLength, &returned);
  }

  // The array order matches `events` and DriverEventKind: start/stop, speaker data, sync, speaker
  // format change, capture format change, zero speaker buffer. An ASSERT failing here leaves only
  // this helper, not the calling test.
  void downloadAll() {
    const DWORD downloads[] = {code::downloadStartStopEvent,           code::downloadSpeakerDataEvent,
                               code::downloadSyncEvent,                code::downloadSpeakerFormatChangeEvent,
                               code::downloadCaptureFormatChangeEvent, code::downloadZeroSpeakerBufferEvent};
    for (int i = 0; i < sim::kDriverEventKinds; ++i) ASSERT_TRUE(send(downloads[i], events[i]));
  }

  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE events[sim::kDriverEventKinds] = {};
  DWORD returned = 0;
};

}  // namespace

// The second open fails because the fixture's handle is still open. Only successful opens are
// counted: SetUp's and the reopen give 2.
TEST_F(SimulatedDriverTest, DeviceOpensOnlyByItsPathWhenPresentAndWithoutSharing) {
  EXPECT_EQ(DriverPort::open("\\\\.\\myTALVENOR"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(DriverPort::close(device));
  EXPECT_EQ(DriverPort::open("\\\\.\\otherDevice"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  sim::DriverFaults faults;
  faults.absent = true;
  driver().setFaults(faults);
  EXPECT_EQ(DriverPort::open("\\\\.\\myTALVENOR"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  driver().setFaults({});
  device = DriverPort::open("\\\\.\\myTALVENOR");
  EXPECT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(driver().openCount(), 2);
  EXPECT_EQ(driver().closeCount(), 1);
}

// The driver keeps its own handle, not the caller's, yet both reach the same event: setting the
// test's event shows on the kept one.
TEST_F(SimulatedDriverTest, DownloadsKeepTheEventAndDereferencesDropIt) {
  downloadAll();
  for (int i = 0; i < sim::kDriverEventKinds; ++i) {
    HANDLE kept = driver().keptEvent(static_cast<DriverEventKind>(i));
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, events[i]);
    SetEvent(events[i]);
    EXPECT_TRUE(isSignalled(kept));
    ResetEvent(events[i]);
  }
  // A download with an input length is not how the handle travels.
  EXPECT_FALSE(send(code::downloadSyncEvent, events[2], 8));
  // A value that is not an event handle is refused with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(send(code::downloadSyncEvent, reinterpret_cast<void*>(0x7777)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_TRUE(send(code::dereferenceSyncEvent));
  EXPECT_EQ(driver().keptEvent(DriverEventKind::Sync), nullptr);
  // A reload drops every kept event, not only the dereferenced one.
  driver().reload();
  EXPECT_EQ(driver().keptEvent(DriverEventKind::StartStop), nullptr);
}

// Only the second download fails; the retry, the third download, succeeds.
TEST_F(SimulatedDriverTest, NthDownloadFails) {
  sim::DriverFaults faults;
  faults.failDownloadNumber = 2;
  driver().setFaults(faults);
  EXPECT_TRUE(send(code::downloadStartStopEvent, events[0]));
  EXPECT_FALSE(send(code::downloadSpeakerDataEvent, events[1]));
  EXPECT_TRUE(send(code::downloadSpeakerDataEvent, events[1]));
}

// Start/stop is signalled only when an in-use flag actually changes value.
TEST_F(SimulatedDriverTest, DriverSignalsWhatChanges) {
  downloadAll();
  driver().setCaptureInUse(true);
  EXPECT_TRUE(isSignalled(events[0]));
  ResetEvent(events[0]);
  driver().setCaptureInUse(true);  // no change, no signal
  EXPECT_FALSE(isSignalled(events[0]));
  driver().setSpeakerInUse(true);
  EXPECT_TRUE(isSignalled(events[0]));

  driver().queueSpeakerBytes({1, 2, 3, 4});
  EXPECT_TRUE(isSignalled(events[1]));
  driver().setSpeakerFormat(sim::pcmFormat(8000, 8));
  EXPECT_TRUE(isSignalled(events[3]));
  driver().setCaptureFormat(sim::pcmFormat(8000, 8));
  EXPECT_TRUE(isSignalled(events[4]));
  // A flush signals the zero-buffer event and also empties the queued speaker bytes.
  driver().requestFlush();
  EXPECT_TRUE(isSignalled(events[5]));
  EXPECT_EQ(driver().queuedSpeakerBytes(), 0u);

  EXPECT_TRUE(send(code::signalSync));
  EXPECT_TRUE(isSignalled(events[2]));
  ResetEvent(events[2]);
  sim::DriverFaults faults;
  faults.lostEvents = true;
  driver().setFaults(faults);
  // With lostEvents the request still succeeds, but no signal arrives.
  EXPECT_TRUE(send(code::signalSync));
  EXPECT_FALSE(isSignalled(events[2]));
}

TEST_F(SimulatedDriverTest, FormatsAndActivityAnswers) {
  driver().setCaptureFormat(sim::pcmFormat(48000, 16));
  WAVEFORMATEX format{};
  // 18 bytes is the size of WAVEFORMATEX; a whole reply reports all 18.
  EXPECT_TRUE(send(code::getCaptureFormat, nullptr, 0, &format, 18));
  EXPECT_EQ(returned, 18u);
  EXPECT_EQ(format.nSamplesPerSec, 48000u);
  uint8_t flag = 7;
  EXPECT_TRUE(send(code::queryCaptureActive, nullptr, 0, &flag, 1));
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(flag, 0);
  driver().setSpeakerInUse(true);
  EXPECT_TRUE(send(code::querySpeakerActive, nullptr, 0, &flag, 1));
  EXPECT_EQ(flag, 1);

  // shortSpeakerFormat = 10 returns only 10 bytes. Empty activity queries succeed with 0 bytes
  // returned, while failing ones make the call fail.
  sim::DriverFaults faults;
  faults.shortSpeakerFormat = 10;
  faults.failCaptureFormat = true;
  faults.emptyActivityQueries = true;
  driver().setFaults(faults);
  EXPECT_TRUE(send(code::getSpeakerFormat, nullptr, 0, &format, 18));
  EXPECT_EQ(returned, 10u);
  EXPECT_FALSE(send(code::getCaptureFormat, nullptr, 0, &format, 18));
  EXPECT_TRUE(send(code::queryCaptureActive, nullptr, 0, &flag, 1));
  EXPECT_EQ(returned, 0u);
  faults.failActivityQueries = true;
  driver().setFaults(faults);
  EXPECT_FALSE(send(code::querySpeakerActive, nullptr, 0, &flag, 1));
}

// At 16 bits a sample is 2 bytes. Of 1501 queued bytes, the first read takes 1000. The second gets
// 500, not 501, because the last byte is half a sample. The third gets 0, leaving 1 byte queued.
TEST_F(SimulatedDriverTest, SpeakerDataComesOutInWholeSamples) {
  driver().setSpeakerFormat(sim::pcmFormat(16000, 16));
  std::vector<uint8_t> bytes(1501);
  // Each byte holds its index modulo 256, so out[999] is compared with the same cast.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  driver().queueSpeakerBytes(bytes);
  uint8_t out[1000];
  EXPECT_TRUE(send(code::readSpeakerData, nullptr, 0, out, 1000));
  EXPECT_EQ(returned, 1000u);
  EXPECT_EQ(out[999], static_cast<uint8_t>(999));
  EXPECT_TRUE(send(code::readSpeakerData, nullptr, 0, out, 1000));
  EXPECT_EQ(returned, 500u);  // the odd byte stays until its sample is whole
  EXPECT_EQ(out[0], static_cast<uint8_t>(1000));
  EXPECT_TRUE(send(code::readSpeakerData, nullptr, 0, out, 1000));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(driver().queuedSpeakerBytes(), 1u);
}

// failCaptureWrites = 1 fails only the first write, with ERROR_GEN_FAILURE, and keeps none of its
// bytes. Each successful write becomes one chunk with a non-decreasing arrival tick.
TEST_F(SimulatedDriverTest, CaptureWritesArriveWithTheirTimeAndCanFail) {
  const uint8_t first[] = {1, 2};
  const uint8_t second[] = {3};
  sim::DriverFaults faults;
  faults.failCaptureWrites = 1;
  driver().setFaults(faults);
  EXPECT_FALSE(send(code::writeCaptureData, first, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_TRUE(send(code::writeCaptureData, first, 2));
  EXPECT_TRUE(send(code::writeCaptureData, second, 1));
  EXPECT_EQ(driver().captureBytes(), (std::vector<uint8_t>{1, 2, 3}));
  const std::vector<sim::CaptureChunk> chunks = driver().captureChunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_LE(chunks[0].arrivalTick, chunks[1].arrivalTick);
}

// An unknown code fails with ERROR_INVALID_FUNCTION and is counted. requestCount also counts
// failed requests: one success plus one forced failure gives 2.
TEST_F(SimulatedDriverTest, DetachesSucceedAndUnknownCodesFail) {
  EXPECT_TRUE(send(code::detach));
  EXPECT_TRUE(send(code::finalDetach));
  EXPECT_FALSE(send(0x222000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(driver().unknownRequestCount(), 1);
  sim::DriverFaults faults;
  faults.failingCodes = {code::detach};
  driver().setFaults(faults);
  EXPECT_FALSE(send(code::detach));
  EXPECT_EQ(driver().requestCount(code::detach), 2);
  // A handle that is not the open device is refused.
  EXPECT_FALSE(DriverPort::control(reinterpret_cast<HANDLE>(0x1234), code::finalDetach, nullptr, 0,
                                   nullptr, 0, &returned));
}

// At a factor of 20, a 400 ms test-time sleep takes about 20 ms of real time. The bounds are
// loose: under 300 real, at least 390 scaled, allowing for tick granularity. The clock records
// each requested sleep length.
TEST(ScaledClock, ScaledTimeRunsFasterAndPausesAreRecorded) {
  sim::scaledClock().reset(20.0);
  const DWORD tick = Clock::tickCount();
  const DWORD realStart = GetTickCount();
  Clock::sleep(400);
  const DWORD real = GetTickCount() - realStart;
  const DWORD scaled = Clock::tickCount() - tick;
  EXPECT_LT(real, 300u);
  EXPECT_GE(scaled, 390u);
  EXPECT_EQ(sim::scaledClock().sleeps(), std::vector<DWORD>{400});
  sim::scaledClock().reset();
}
