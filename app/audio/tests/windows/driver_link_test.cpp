// Fetching the driver's two formats and negotiating the real devices from them; writing
// processed microphone frames to the capture side.
#include "audio_fixture.h"

#include "app/audio/driver_requests.h"

namespace {

// Both device names go to configureDevices and to the simulated device lists, so the configured
// names match devices that exist.
const char kMic[] = "Microphone (USB Audio)";
const char kSpeaker[] = "Speakers (USB Audio)";

// A frame of channel 0: 16-bit samples at the engine's rate (8,000 Hz before any channel runs).
std::vector<uint8_t> frameOf(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    // Each sample is stored low byte first; for example, 300 = 0x012C becomes 0x2C, 0x01.
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return bytes;
}

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples;
  // The loop reads low then high byte and stops before a trailing odd byte, which is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The int result is narrowed back to int16_t, so a high byte of 0x80 or more gives a negative
    // sample: 0x00, 0x80 gives -32768.
    samples.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return samples;
}

class DriverLinkTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    configureDevices(kMic, kSpeaker);
    devices().setInputDevices({{kMic, sim::everyMonoFormat()}});
    devices().setOutputDevices({{kSpeaker, sim::everyMonoFormat()}});
    ASSERT_TRUE(wave->init());
    // Clearing after init leaves requestCodes() and requests() holding only the calls each test
    // makes itself.
    driver().clearRequests();
  }

  // Mono is checked every time, since both sides only ever negotiate a single channel here.
  void expectFormat(const WAVEFORMATEX& format, DWORD rate, WORD bits) {
    EXPECT_EQ(format.nSamplesPerSec, rate);
    EXPECT_EQ(format.wBitsPerSample, bits);
    EXPECT_EQ(format.nChannels, 1);
  }
};

}  // namespace

TEST_F(DriverLinkTest, SpeakerFormatIsFetchedAndTheSpeakerNegotiated) {
  driver().setSpeakerFormat(sim::pcmFormat(44100, 16));
  wave->getNewSpeakerFormat();
  expectFormat(wave->driverSpeakerFormat, 44100, 16);
  expectFormat(wave->waveOutFormat, 40000, 16);
  // 80000 equals 40000 samples times 2 bytes of a 16-bit sample at the negotiated rate.
  EXPECT_EQ(wave->speakerRingCapacity, 80000);
  EXPECT_EQ(driver().requestCodes(), std::vector<DWORD>{DriverRequest::getSpeakerFormat});
  // 18 bytes is sizeof(WAVEFORMATEX), the whole structure asked of the driver.
  EXPECT_EQ(driver().requests()[0].outLength, 18u);
  EXPECT_EQ(messagesOf("WARNING", "WaveLib::checkAndAdjustNewOutFormat"),
            std::vector<std::string>{"changing frequency from 44100 to 40000"});
  // Both negotiation mutexes were released.
  EXPECT_EQ(WaitForSingleObject(wave->formatMutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(wave->channelMutex, 0), WAIT_OBJECT_0);
  // A successful zero-timeout wait takes the mutex, so both are released again to leave them as
  // the fixture found them.
  ReleaseMutex(wave->channelMutex);
  ReleaseMutex(wave->formatMutex);
}

TEST_F(DriverLinkTest, CaptureFormatIsFetchedAndTheMicrophoneNegotiated) {
  driver().setCaptureFormat(sim::pcmFormat(8000, 8));
  wave->getNewCaptureFormat();
  expectFormat(wave->driverCaptureFormat, 8000, 8);
  expectFormat(wave->waveInFormat, 8000, 8);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(DriverLinkTest, FirstFailedSpeakerFormatLeavesZerosAndNoNegotiation) {
  sim::DriverFaults faults;
  faults.failSpeakerFormat = true;
  driver().setFaults(faults);
  wave->getNewSpeakerFormat();
  EXPECT_EQ(wave->driverSpeakerFormat.wBitsPerSample, 0);
  // No device query with false is recorded: the zero width is refused before negotiation starts.
  EXPECT_TRUE(devices().queries(false).empty());
  // The failed request logs one system error, then the zero-filled format is reported as an
  // unsupported width.
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::printSysError").size(), 1u);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::getNewSpeakerFormat"),
            std::vector<std::string>{"Unsupported num bits per sample 0"});
}

TEST_F(DriverLinkTest, ShortFormatAnswersKeepTheLastFormatReceived) {
  driver().setSpeakerFormat(sim::pcmFormat(16000, 16));
  driver().setCaptureFormat(sim::pcmFormat(16000, 16));
  wave->getNewSpeakerFormat();
  wave->getNewCaptureFormat();
  // Only messages from the second, faulty round are counted below.
  log.clear();

  sim::DriverFaults faults;
  // Both lengths are below the 18 bytes a full answer has, so neither 48000 Hz answer replaces the
  // stored 16000 Hz formats.
  faults.shortSpeakerFormat = 16;
  faults.shortCaptureFormat = 4;
  driver().setFaults(faults);
  driver().setSpeakerFormat(sim::pcmFormat(48000, 8));
  driver().setCaptureFormat(sim::pcmFormat(48000, 8));
  wave->getNewSpeakerFormat();
  wave->getNewCaptureFormat();

  expectFormat(wave->driverSpeakerFormat, 16000, 16);
  expectFormat(wave->driverCaptureFormat, 16000, 16);
  expectFormat(wave->waveOutFormat, 16000, 16);
  expectFormat(wave->waveInFormat, 16000, 16);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::printSysError").size(), 2u);
  // The speaker side logs only the system error, while the capture side adds its own message.
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::getNewSpeakerFormat").empty());
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::getNewCaptureFormat"),
            std::vector<std::string>{"Error getting new capture format "});
}

TEST_F(DriverLinkTest, StereoSpeakerIsRefusedButStereoCaptureIsNegotiated) {
  driver().setSpeakerFormat(sim::pcmFormat(16000, 16));
  wave->getNewSpeakerFormat();
  log.clear();

  driver().setSpeakerFormat(sim::pcmFormat(48000, 16, 2));
  wave->getNewSpeakerFormat();
  // The refused stereo format leaves the earlier 16000 Hz speaker format in place.
  expectFormat(wave->waveOutFormat, 16000, 16);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::getNewSpeakerFormat"),
            std::vector<std::string>{"Unsupported two channes"});

  driver().setCaptureFormat(sim::pcmFormat(32000, 16, 2));
  wave->getNewCaptureFormat();
  // Despite the logged error, a mono format at the driver's rate and width is negotiated.
  expectFormat(wave->waveInFormat, 32000, 16);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::getNewCaptureFormat"),
            std::vector<std::string>{"Can't support 2 channels "});
}

TEST_F(DriverLinkTest, UnsupportedWidthsAreRefusedOnBothSides) {
  driver().setSpeakerFormat(sim::pcmFormat(16000, 24));
  driver().setCaptureFormat(sim::pcmFormat(16000, 32, 2));
  wave->getNewSpeakerFormat();
  wave->getNewCaptureFormat();
  // Neither refused width leads to any device query on either side.
  EXPECT_TRUE(devices().queries(false).empty());
  EXPECT_TRUE(devices().queries(true).empty());
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::getNewSpeakerFormat"),
            std::vector<std::string>{"Unsupported num bits per sample 24"});
  // The capture side reports its channel count first.
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::getNewCaptureFormat"),
            (std::vector<std::string>{"Can't support 2 channels ", "Unsupported num bits per sample 32"}));
}

class WriteOutBufTest : public DriverLinkTest {
 protected:
  void SetUp() override {
    DriverLinkTest::SetUp();
    // Four samples make an 8-byte frame.
    frame = frameOf({0, 100, 200, 300});
  }
  void setCapture(DWORD rate, WORD bits) {
    driver().setCaptureFormat(sim::pcmFormat(rate, bits));
    wave->getNewCaptureFormat();
    // Clearing here leaves only the requests that writeOutBuf makes.
    driver().clearRequests();
  }
  std::vector<uint8_t> frame;
};

TEST_F(WriteOutBufTest, FrameAtTheCaptureSidesFormatIsSentItself) {
  setCapture(8000, 16);
  // writeOutBuf returns false when the frame was delivered and true when it was dropped, as the
  // failure tests below show.
  EXPECT_FALSE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  const std::vector<sim::DriverRequestRecord> requests = driver().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, DriverRequest::writeCaptureData);
  // At the engine's own 8000 Hz, 16-bit format, the caller's buffer is passed unconverted.
  EXPECT_EQ(requests[0].in, frame.data());
  EXPECT_EQ(requests[0].inLength, 8u);
  EXPECT_EQ(driver().captureBytes(), frame);
  EXPECT_EQ(wave->micDelivered, 1);
}

TEST_F(WriteOutBufTest, FrameIsConvertedToTheCaptureSidesRateAndWidth) {
  setCapture(16000, 16);
  EXPECT_FALSE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  // Doubling 8000 to 16000 Hz inserts a midpoint between neighbours: 4 samples give 7, with none
  // added after the last.
  EXPECT_EQ(samplesOf(driver().captureBytes()),
            (std::vector<int16_t>{0, 50, 100, 150, 200, 250, 300}));
  EXPECT_EQ(driver().requests()[0].in, wave->micConvertBuffer);

  setCapture(8000, 8);
  std::vector<uint8_t> loud = frameOf({-32768, 0, 32767});
  EXPECT_FALSE(wave->writeOutBuf(loud.data(), static_cast<int32_t>(loud.size())));
  // 8-bit output keeps the high byte offset by 128: -32768 gives -128 + 128 = 0, 0 gives 128, and
  // 32767 gives 127 + 128 = 255.
  EXPECT_EQ(driver().captureChunks().back().bytes, (std::vector<uint8_t>{0, 128, 255}));
}

TEST_F(WriteOutBufTest, NothingIsWrittenWhileCaptureStops) {
  setCapture(16000, 16);
  wave->recordingActive = 1;
  wave->captureStopping = 1;
  // It returns false even though no request is made and micDelivered stays 0.
  EXPECT_FALSE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  EXPECT_TRUE(driver().requests().empty());
  EXPECT_TRUE(doubles::recordedMicBlocks().empty());
  EXPECT_EQ(wave->micDelivered, 0);
}

TEST_F(WriteOutBufTest, FailedWriteIsRetriedOnceAfter50ms) {
  setCapture(8000, 16);
  sim::DriverFaults faults;
  faults.failCaptureWrites = 1;
  driver().setFaults(faults);
  EXPECT_FALSE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  EXPECT_EQ(driver().requestCount(DriverRequest::writeCaptureData), 2);
  // The single 50 ms pause between the two attempts is recorded by the scaled clock.
  EXPECT_EQ(sim::scaledClock().sleeps(), std::vector<DWORD>{50});
  EXPECT_EQ(driver().captureBytes(), frame);
  EXPECT_EQ(wave->micDelivered, 1);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(WriteOutBufTest, TwoFailedWritesDropTheFrameSilently) {
  setCapture(8000, 16);
  sim::DriverFaults faults;
  faults.failCaptureWrites = 2;
  driver().setFaults(faults);
  // After the second failure there is no third attempt and no log entry; only the return value
  // tells the caller.
  EXPECT_TRUE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  EXPECT_EQ(driver().requestCount(DriverRequest::writeCaptureData), 2);
  EXPECT_TRUE(driver().captureBytes().empty());
  EXPECT_EQ(wave->micDelivered, 0);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(WriteOutBufTest, RecordingGetsItsOwnCopyAtTheRecordingRate) {
  setCapture(8000, 8);
  wave->recordingActive = 1;
  doubles::resetRecording(16000);
  EXPECT_FALSE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  const auto blocks = doubles::recordedMicBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  // The recording copy is converted separately, from the 8000 Hz 16-bit frame to 16000 Hz 16-bit.
  EXPECT_EQ(samplesOf(blocks[0]), (std::vector<int16_t>{0, 50, 100, 150, 200, 250, 300}));
  // The driver's copy is 8-bit: 0, 100 and 200 all have high byte 0, which gives 128, and 300 has
  // high byte 1, which gives 129.
  EXPECT_EQ(driver().captureBytes(), (std::vector<uint8_t>{128, 128, 128, 129}));
}

TEST_F(WriteOutBufTest, FailedRecordingConversionStillFeedsTheDriver) {
  setCapture(8000, 16);
  wave->recordingActive = 1;
  doubles::resetRecording(0);  // no usable recording rate
  // A failed recording conversion neither blocks the driver write nor logs a writeOutBuf error.
  EXPECT_FALSE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  EXPECT_TRUE(doubles::recordedMicBlocks().empty());
  EXPECT_EQ(driver().captureBytes(), frame);
  EXPECT_TRUE(messagesOf("ERROR", "WaveLib::writeOutBuf").empty());
}

TEST_F(WriteOutBufTest, FailedConversionToTheCaptureFormatDropsTheFrame) {
  // The driver reports a rate that, read as a signed number, is negative.
  setCapture(0x80000000u, 16);
  // The frame is dropped before any driver request.
  EXPECT_TRUE(wave->writeOutBuf(frame.data(), static_cast<int32_t>(frame.size())));
  EXPECT_TRUE(driver().requests().empty());
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::freqDataConvert"), std::vector<std::string>{"invalid freq"});
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::writeOutBuf"), std::vector<std::string>{"cant do the convertion"});
}

TEST_F(WriteOutBufTest, FaultInAGuardedConversionTakesTheFatalErrorPath) {
  setCapture(16000, 16);
  // The converter reads the frame from a bad pointer.
  EXPECT_TRUE(wave->writeOutBuf(reinterpret_cast<uint8_t*>(16), 64));
  // The guarded converter catches the fault, logs it, and calls the controller's fatal-error path
  // once before the frame is dropped.
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::freqDataConvert"), std::vector<std::string>{"exception caught"});
  EXPECT_EQ(doubles::controllerCalls().fatalErrors, 1);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::writeOutBuf"), std::vector<std::string>{"cant do the convertion"});
  EXPECT_TRUE(driver().requests().empty());
}
