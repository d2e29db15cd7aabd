// WaveLib's initialisation: mutexes, speaker-ring size, the engine package once, the driver's
// device and the six events handed over; retries after failures; system error lines.
#include "audio_fixture.h"

#include "app/audio/driver_requests.h"

namespace {

using sim::DriverEventKind;

const DWORD kDownloads[] = {
    DriverRequest::downloadStartStopEvent,           DriverRequest::downloadSpeakerDataEvent,
    DriverRequest::downloadSyncEvent,                DriverRequest::downloadSpeakerFormatChangeEvent,
    DriverRequest::downloadCaptureFormatChangeEvent, DriverRequest::downloadZeroSpeakerBufferEvent,
};

bool isSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

class WaveLibInitTest : public AudioTest {
 protected:
  std::vector<HANDLE> mutexes() const {
    return {wave->speakerRingMutex, wave->formatMutex, wave->channelMutex,
            wave->printSysErrorMutex, wave->priorityMutex};
  }
  std::vector<HANDLE> events() const {
    return {wave->startStopEvent,           wave->speakerDataEvent,
            wave->syncEvent,                wave->outputDataEvent,
            wave->speakerFormatChangeEvent, wave->captureFormatChangeEvent,
            wave->zeroSpeakerBufferEvent};
  }
};

}  // namespace

TEST_F(WaveLibInitTest, ConstructedObjectHoldsNothing) {
  EXPECT_EQ(wave->driverDevice, INVALID_HANDLE_VALUE);
  for (HANDLE h : mutexes()) EXPECT_EQ(h, nullptr);
  for (HANDLE h : events()) EXPECT_EQ(h, nullptr);
  EXPECT_EQ(wave->initDone, 0);
  EXPECT_EQ(wave->packageInitDone, 0);
  EXPECT_EQ(driver().openCount(), 0);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(WaveLibInitTest, FirstInitBringsTheDriverLinkUp) {
  wave->recordingActive = 1;
  ASSERT_TRUE(wave->init());
  EXPECT_EQ(wave->initDone, 1);
  EXPECT_EQ(wave->packageInitDone, 1);
  EXPECT_EQ(wave->recordingActive, 0);
  for (HANDLE h : mutexes()) EXPECT_NE(h, nullptr);
  for (HANDLE h : events()) EXPECT_NE(h, nullptr);
  EXPECT_TRUE(driver().isOpen());
  EXPECT_EQ(driver().requestCodes(), std::vector<DWORD>(std::begin(kDownloads), std::end(kDownloads)));
  EXPECT_EQ(driver().unknownRequestCount(), 0);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(WaveLibInitTest, DownloadsCarryTheEventHandleItselfAndTheDriverSharesTheEvent) {
  ASSERT_TRUE(wave->init());
  const std::vector<sim::DriverRequestRecord> requests = driver().requests();
  ASSERT_EQ(requests.size(), 6u);
  const HANDLE handed[] = {wave->startStopEvent,           wave->speakerDataEvent,
                           wave->syncEvent,                wave->speakerFormatChangeEvent,
                           wave->captureFormatChangeEvent, wave->zeroSpeakerBufferEvent};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].in, handed[i]);
    EXPECT_EQ(requests[i].inLength, 0u);
    EXPECT_EQ(requests[i].outLength, 0u);
  }

  // What the driver signals reaches our events; start/stop resets itself, format changes stay
  // set until reset.
  driver().setCaptureInUse(true);
  EXPECT_TRUE(isSignalled(wave->startStopEvent));
  EXPECT_FALSE(isSignalled(wave->startStopEvent));
  driver().setCaptureFormat(sim::pcmFormat(48000, 16));
  EXPECT_TRUE(isSignalled(wave->captureFormatChangeEvent));
  EXPECT_TRUE(isSignalled(wave->captureFormatChangeEvent));
  driver().setSpeakerFormat(sim::pcmFormat(8000, 8));
  EXPECT_TRUE(isSignalled(wave->speakerFormatChangeEvent));
  driver().requestFlush();
  EXPECT_TRUE(isSignalled(wave->zeroSpeakerBufferEvent));
  EXPECT_TRUE(isSignalled(wave->zeroSpeakerBufferEvent));
  driver().queueSpeakerBytes({1, 2});
  EXPECT_TRUE(isSignalled(wave->speakerDataEvent));
  EXPECT_FALSE(isSignalled(wave->speakerDataEvent));
  EXPECT_FALSE(isSignalled(wave->outputDataEvent));
}

TEST_F(WaveLibInitTest, AbsentDriverFailsEachRetryButInitialisesThePackageOnce) {
  sim::DriverFaults faults;
  faults.absent = true;
  driver().setFaults(faults);

  EXPECT_FALSE(wave->init());
  const std::vector<HANDLE> firstMutexes = mutexes();
  for (HANDLE h : firstMutexes) EXPECT_NE(h, nullptr);
  EXPECT_EQ(wave->packageInitDone, 1);
  EXPECT_EQ(wave->initDone, 0);
  EXPECT_EQ(wave->driverDevice, INVALID_HANDLE_VALUE);
  const std::string firstHome = homeDirectory;

  // A package initialisation on the retry would copy the changed source into homeDirectory.
  char otherSource[] = "C:\\elsewhere\\";
  homeDirectorySource = otherSource;
  EXPECT_FALSE(wave->init());
  EXPECT_EQ(std::string(homeDirectory), firstHome);
  EXPECT_EQ(mutexes(), firstMutexes);

  // The system error line comes right before the failure line; the retry at once after it is
  // the same failure and is not logged again.
  const std::vector<std::string> all = log.entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].rfind("ERROR in WaveLib::printSysError, error ", 0), 0u);
  EXPECT_GT(all[0].size(), std::string("ERROR in WaveLib::printSysError, error ").size());
  EXPECT_EQ(all[1], "ERROR in WaveLib::openDeviceAndDownloadEvents, Error: CreatFile Failed");

  // Once the driver is there, the next retry brings the link up.
  driver().setFaults({});
  EXPECT_TRUE(wave->init());
  EXPECT_EQ(wave->initDone, 1);
  EXPECT_EQ(std::string(homeDirectory), firstHome);
}

// The driver loop retries every 250 ms while the driver is missing: its failure is logged at
// once, then once a minute with the attempts since, and the driver's arrival ends the run.
TEST_F(WaveLibInitTest, AbsentDriverIsLoggedOnceAMinuteUntilItComes) {
  sim::DriverFaults faults;
  faults.absent = true;
  driver().setFaults(faults);
  sim::scaledClock().holdTime();
  for (int attempt = 0; attempt <= 600; ++attempt) {  // from 0 to 150 s
    EXPECT_FALSE(wave->init());
    sim::scaledClock().advance(250);
  }
  driver().setFaults({});
  EXPECT_TRUE(wave->init());

  const std::string failure = "ERROR in WaveLib::openDeviceAndDownloadEvents, Error: CreatFile Failed";
  const std::string count =
      "INFO in WaveLib::openDeviceAndDownloadEvents, 240 failed attempts to open the driver since "
      "the previous report";
  const std::string opened =
      "INFO in WaveLib::openDeviceAndDownloadEvents, driver opened after 601 failed attempts";
  std::vector<std::string> all = log.entries();
  for (std::string& line : all) {
    if (line.rfind("ERROR in WaveLib::printSysError, error ", 0) == 0) line = "(system error)";
  }
  // At 0 s, at 60 s (the attempts after the first up to this one) and at 120 s; 120 more
  // attempts until 150 s, then the driver is there.
  const std::string sys = "(system error)";
  EXPECT_EQ(all, (std::vector<std::string>{sys, failure, sys, failure, count, sys, failure, count, opened}));
}

TEST_F(WaveLibInitTest, SecondInitHandsTheEventsOverAgainAndClearsTheChannels) {
  ASSERT_TRUE(wave->init());
  const std::vector<HANDLE> firstMutexes = mutexes();
  const std::vector<HANDLE> firstEvents = events();
  const HANDLE device = wave->driverDevice;
  for (int channel = 0; channel < 2; ++channel) {
    wave->frameBytes[channel] = 64;
    wave->frameFill[channel] = 12;
    wave->channelInitialised[channel] = 1;
  }
  wave->aecWarningShown = 1;

  ASSERT_TRUE(wave->init());
  EXPECT_EQ(mutexes(), firstMutexes);
  EXPECT_EQ(events(), firstEvents);
  EXPECT_EQ(wave->driverDevice, device);
  EXPECT_EQ(driver().openCount(), 1);
  for (DWORD request : kDownloads) EXPECT_EQ(driver().requestCount(request), 2);
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(wave->frameBytes[channel], 0);
    EXPECT_EQ(wave->frameFill[channel], 0);
    EXPECT_EQ(wave->channelInitialised[channel], 0);
  }
  EXPECT_EQ(wave->aecWarningShown, 0);
  // The driver keeps one duplicate per event: a new one replaces the old.
  SetEvent(wave->syncEvent);
  EXPECT_TRUE(isSignalled(driver().keptEvent(DriverEventKind::Sync)));
}

TEST_F(WaveLibInitTest, FailedThirdDownloadStopsTheRestAndInitFails) {
  sim::DriverFaults faults;
  faults.failDownloadNumber = 3;
  driver().setFaults(faults);

  EXPECT_FALSE(wave->init());
  EXPECT_EQ(wave->initDone, 0);
  EXPECT_EQ(driver().requestCodes(),
            (std::vector<DWORD>{DriverRequest::downloadStartStopEvent,
                                DriverRequest::downloadSpeakerDataEvent,
                                DriverRequest::downloadSyncEvent}));
  EXPECT_EQ(driver().keptEvent(DriverEventKind::SpeakerFormatChange), nullptr);
  EXPECT_EQ(driver().keptEvent(DriverEventKind::CaptureFormatChange), nullptr);
  EXPECT_EQ(driver().keptEvent(DriverEventKind::ZeroSpeakerBuffer), nullptr);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::downloadEvents"),
            std::vector<std::string>{"Error downloading the event "});
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::printSysError").size(), 1u);

  // The events exist and the device is open: the retry only hands the events over.
  driver().clearRequests();
  EXPECT_TRUE(wave->init());
  EXPECT_EQ(driver().openCount(), 1);
  EXPECT_EQ(driver().requestCodes(), std::vector<DWORD>(std::begin(kDownloads), std::end(kDownloads)));
}

TEST_F(WaveLibInitTest, SpeakerRingCapacityFollowsThePlaybackFormat) {
  const struct {
    DWORD rate;
    WORD bits;
    WORD channels;
    int32_t capacity;
  } cases[] = {
      {0, 0, 0, 0},  // no playback format yet
      {48000, 16, 1, 96000}, {64000, 16, 1, 128000}, {8000, 8, 1, 8000},
      {48000, 16, 2, 96000},  // the channel count does not enter
      {96001, 16, 1, 192000}, {11025, 8, 1, 11024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    wave->waveOutFormat = sim::pcmFormat(c.rate, c.bits, c.channels);
    wave->init();
    EXPECT_EQ(wave->speakerRingCapacity, c.capacity);
  }
}

TEST_F(WaveLibInitTest, PrintSysErrorLogsTheSystemTextWithOrWithoutItsMutex) {
  // Before init: no mutex exists, the line is written all the same.
  SetLastError(ERROR_FILE_NOT_FOUND);
  wave->printSysError();
  ASSERT_TRUE(wave->init());
  SetLastError(ERROR_ACCESS_DENIED);
  wave->printSysError();
  // A code the system has no text for.
  SetLastError(0x20001234);
  wave->printSysError();

  const std::vector<std::string> lines = messagesOf("ERROR", "WaveLib::printSysError");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("error ", 0), 0u);
  EXPECT_GT(lines[0].size(), 6u);
  EXPECT_NE(lines[0], lines[1]);
  EXPECT_EQ(lines[2], "error system error 536875572");
  // The mutex is free again.
  EXPECT_EQ(WaitForSingleObject(wave->printSysErrorMutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(wave->printSysErrorMutex);
}
