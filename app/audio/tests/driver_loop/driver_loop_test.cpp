// The driver loop on its own thread against the simulated driver, with a recording double of
// the capture and playback paths: starting and stopping them as the driver reports, format
// changes, flushes, lost sync, the detach of a capture without activity, the tick count's wrap,
// and quitting.
#include "app/audio/tests/windows/audio_fixture.h"

#include <chrono>
#include <functional>

#include "app/audio/driver_requests.h"
#include "app/audio/lock_scope.h"
#include "testsupport/audio/paths_double.h"

namespace {

using Calls = std::vector<std::string>;

// The loop's wait for the driver's events: a pass sees the quit flag at most one wait after it
// is set (the passes' own work takes microseconds here). The loop's thread may wake late from
// that wait: Wine ends the wait in its server, which then wakes the thread, and on a busy
// machine each waits for a processor. With two busy loops and four test programs on two cores
// (and other work on the machine) it woke up to 128 ms late in about 170 quits; the room is
// 200 ms, still short of a second wait.
constexpr double kOneWaitMs = 250;
constexpr double kLateWakeMs = 200;

double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class DriverLoopTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    doubles::resetPaths();
  }

  void TearDown() override {
    stopLoop();
    doubles::resetPaths();
    AudioTest::TearDown();
  }

  void startLoop(const doubles::PathSettings& settings = {}) {
    doubles::resetPaths(settings);
    wave->startDriverLoopInNewThread(true);
    ASSERT_NE(wave->driverLoopThreadHandle, nullptr);
  }

  // Sets the quit flag as the controller does and waits for the thread to end.
  void stopLoop() {
    if (wave->driverLoopThreadHandle == nullptr) return;
    wave->quitDriverLoop = 1;
    EXPECT_EQ(WaitForSingleObject(wave->driverLoopThreadHandle, 5000), WAIT_OBJECT_0);
    CloseHandle(wave->driverLoopThreadHandle);
    wave->driverLoopThreadHandle = nullptr;
  }

  // Milliseconds from `quitAt` to the loop's stop of the capture side, the first thing it does
  // once it has seen the quit flag (timed on the loop's own thread).
  static double quitSeenAfter(std::chrono::steady_clock::time_point quitAt) {
    return millisecondsBetween(quitAt, doubles::firstPathCallTime("stopCapture"));
  }

  // Polls until the condition holds, for at most the given real time (a limit for a loop that
  // never gets there, long enough for a busy machine).
  static bool eventually(const std::function<bool()>& condition, DWORD milliseconds = 10000, DWORD step = 5) {
    const DWORD begin = GetTickCount();
    while (!condition()) {
      if (GetTickCount() - begin > milliseconds) return false;
      Sleep(step);
    }
    return true;
  }

  bool callsAre(const Calls& expected, DWORD milliseconds = 10000) {
    return eventually([&] { return doubles::pathCalls() == expected; }, milliseconds);
  }

  // A call in progress: both sides in use before the loop starts.
  void startCallInProgress(const doubles::PathSettings& settings = {}) {
    driver().setCaptureInUse(true);
    driver().setSpeakerInUse(true);
    startLoop(settings);
    ASSERT_TRUE(callsAre({"startCapture", "startSpeaker"})) << doubles::pathCalls().size();
    ASSERT_TRUE(wave->captureActive);
    ASSERT_TRUE(wave->speakerActive);
  }

  // What the speaker ring holds, oldest first.
  std::vector<uint8_t> speakerRingBytes() {
    MutexScope lock(wave->speakerRingMutex);
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < wave->speakerRingFilled; ++i) {
      bytes.push_back(wave->speakerRing[(wave->speakerRingRead + i) % wave->speakerRingCapacity]);
    }
    return bytes;
  }

  int loopWarnings(const std::string& text) {
    return log.count("WARNING in WaveLib::driverLoop, " + text);
  }
};

}  // namespace

TEST_F(DriverLoopTest, CallInProgressStartsBothSidesAndQuitStopsThemInOrder) {
  startCallInProgress();
  EXPECT_EQ(wave->filtering, 1);
  EXPECT_EQ(driver().requestCount(DriverRequest::getCaptureFormat), 1);
  EXPECT_EQ(driver().requestCount(DriverRequest::getSpeakerFormat), 1);
  // A healthy call keeps running through several sync checks. They come at most every half
  // second, on a pass of the loop, so a fixed pause would race the second one.
  EXPECT_TRUE(eventually([this] { return driver().requestCount(DriverRequest::signalSync) >= 2; }));
  EXPECT_EQ(driver().requestCount(DriverRequest::detach), 0);

  const auto quitAt = std::chrono::steady_clock::now();
  stopLoop();
  EXPECT_LE(quitSeenAfter(quitAt), kOneWaitMs + kLateWakeMs);
  EXPECT_EQ(doubles::pathCalls(), (Calls{"startCapture", "startSpeaker", "stopCapture", "stopSpeaker"}));
  EXPECT_FALSE(wave->captureActive);
  EXPECT_FALSE(wave->speakerActive);
  EXPECT_TRUE(guiInterface.driverLoopEnded);
  EXPECT_EQ(driver().unknownRequestCount(), 0);
}

// The quit flag is seen within one wait; the loop then stops capture and the speaker, however
// long that takes, and only after both says that it has ended.
TEST_F(DriverLoopTest, QuitIsSeenWithinOneWaitAndTheLoopEndsAfterBothStops) {
  doubles::PathSettings slowStops;
  slowStops.stopMilliseconds = 300;
  startCallInProgress(slowStops);
  // The flag comes just after a sync check, which ends a pass: the loop has a whole wait for
  // events that do not come ahead of it.
  const int syncs = driver().requestCount(DriverRequest::signalSync);
  ASSERT_TRUE(eventually([&] { return driver().requestCount(DriverRequest::signalSync) > syncs; }, 10000, 1));
  const auto quitAt = std::chrono::steady_clock::now();
  wave->quitDriverLoop = 1;
  ASSERT_TRUE(eventually([] { return doubles::pathCallCount("stopCapture") == 1; }, 10000, 1));
  // Read in this order: a loop that has ended had made its speaker stop before.
  const bool ended = guiInterface.driverLoopEnded;
  if (doubles::pathCallCount("stopSpeaker") == 0) {
    EXPECT_FALSE(ended);
  }
  ASSERT_EQ(WaitForSingleObject(wave->driverLoopThreadHandle, 5000), WAIT_OBJECT_0);
  EXPECT_LE(quitSeenAfter(quitAt), kOneWaitMs + kLateWakeMs);
  EXPECT_GE(millisecondsBetween(quitAt, std::chrono::steady_clock::now()), 2 * slowStops.stopMilliseconds);
  EXPECT_TRUE(guiInterface.driverLoopEnded);
  EXPECT_EQ(doubles::pathCalls(), (Calls{"startCapture", "startSpeaker", "stopCapture", "stopSpeaker"}));
}

TEST_F(DriverLoopTest, HangingUpStopsEachSideAndAStartStopThatChangesNothingDoesNothing) {
  startCallInProgress();
  driver().setSpeakerInUse(false);
  EXPECT_TRUE(callsAre({"startCapture", "startSpeaker", "stopSpeaker"}));
  driver().setCaptureInUse(false);
  EXPECT_TRUE(callsAre({"startCapture", "startSpeaker", "stopSpeaker", "stopCapture"}));
  const int queries = driver().requestCount(DriverRequest::queryCaptureActive);
  SetEvent(wave->startStopEvent);
  EXPECT_TRUE(eventually([&] { return driver().requestCount(DriverRequest::queryCaptureActive) > queries; }));
  Sleep(100);
  EXPECT_EQ(doubles::pathCalls().size(), 4u);
}

TEST_F(DriverLoopTest, QuitWhileInitKeepsFailingEndsWithinOneRetry) {
  sim::DriverFaults faults;
  faults.absent = true;
  driver().setFaults(faults);
  startLoop();
  ASSERT_TRUE(eventually([] { return sim::scaledClock().sleeps().size() >= 2; }));
  // The flag is seen after the pause under way or before the next one: one pause of 250 ms
  // and one more attempt at most, however late the loop's thread runs.
  wave->quitDriverLoop = 1;
  const size_t pausesBefore = sim::scaledClock().sleeps().size();
  stopLoop();
  EXPECT_LE(sim::scaledClock().sleeps().size(), pausesBefore + 1);
  EXPECT_TRUE(guiInterface.driverLoopEnded);
  EXPECT_FALSE(wave->initDone);
  EXPECT_TRUE(doubles::pathCalls().empty());
  const std::vector<DWORD> sleeps = sim::scaledClock().sleeps();
  for (DWORD pause : sleeps) EXPECT_EQ(pause, 250u);
}

TEST_F(DriverLoopTest, FormatChangesAndFlushRestartTheirSide) {
  startCallInProgress();
  driver().setSpeakerFormat(sim::pcmFormat(8000, 16));
  EXPECT_TRUE(callsAre({"startCapture", "startSpeaker", "stopSpeaker", "startSpeaker"}));
  EXPECT_EQ(wave->driverSpeakerFormat.nSamplesPerSec, 8000u);

  driver().setCaptureFormat(sim::pcmFormat(8000, 8));
  EXPECT_TRUE(callsAre({"startCapture", "startSpeaker", "stopSpeaker", "startSpeaker", "stopCapture",
                        "startCapture"}));
  EXPECT_EQ(wave->driverCaptureFormat.wBitsPerSample, 8);

  driver().requestFlush();
  EXPECT_TRUE(callsAre({"startCapture", "startSpeaker", "stopSpeaker", "startSpeaker", "stopCapture",
                        "startCapture", "stopSpeaker", "startSpeaker"}));
  // The manual-reset events were reset.
  for (HANDLE event : {wave->speakerFormatChangeEvent, wave->captureFormatChangeEvent,
                       wave->zeroSpeakerBufferEvent}) {
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

TEST_F(DriverLoopTest, FormatChangeOrFlushWhileTheSideIsOffOnlyResetsTheEvent) {
  startLoop();
  EXPECT_TRUE(eventually([&] { return driver().requestCount(DriverRequest::querySpeakerActive) >= 1; }));
  driver().setSpeakerFormat(sim::pcmFormat(8000, 16));
  driver().setCaptureFormat(sim::pcmFormat(8000, 16));
  EXPECT_TRUE(eventually([&] {
    return WaitForSingleObject(wave->speakerFormatChangeEvent, 0) == WAIT_TIMEOUT &&
           WaitForSingleObject(wave->captureFormatChangeEvent, 0) == WAIT_TIMEOUT;
  }));
  // A flush asks both sides to be looked at again even with the speaker off.
  const int queries = driver().requestCount(DriverRequest::queryCaptureActive);
  driver().requestFlush();
  EXPECT_TRUE(eventually([&] { return driver().requestCount(DriverRequest::queryCaptureActive) > queries; }));
  EXPECT_TRUE(doubles::pathCalls().empty());
}

TEST_F(DriverLoopTest, LostSyncHandsTheEventsOverAgainAndLooksAtBothSides) {
  startCallInProgress();
  const int downloads = driver().requestCount(DriverRequest::downloadStartStopEvent);
  sim::DriverFaults faults;
  faults.lostEvents = true;
  driver().setFaults(faults);
  EXPECT_TRUE(eventually([&] { return loopWarnings("Lost sync with driver - so download events") >= 1; }));
  EXPECT_TRUE(eventually([&] { return driver().requestCount(DriverRequest::downloadStartStopEvent) > downloads; }));
  // The capture check is skipped: a live call stays up.
  driver().setFaults({});
  Sleep(700);
  EXPECT_EQ(doubles::pathCalls(), (Calls{"startCapture", "startSpeaker"}));
  EXPECT_EQ(driver().requestCount(DriverRequest::detach), 0);
}

TEST_F(DriverLoopTest, DriverReloadedMidCallIsFoundAndItsEventsRenewed) {
  startCallInProgress();
  driver().reload();
  EXPECT_TRUE(eventually([&] { return driver().keptEvent(sim::DriverEventKind::Sync) != nullptr; }));
  EXPECT_GE(loopWarnings("Lost sync with driver - so download events"), 1);
}

TEST_F(DriverLoopTest, CaptureWithoutActivityIsDetachedWithTheSpeakerAndRestarted) {
  doubles::PathSettings silent;
  silent.captureAlive = false;
  startCallInProgress(silent);
  EXPECT_TRUE(callsAre({"startCapture", "startSpeaker", "stopCapture", "stopSpeaker", "startCapture",
                        "startSpeaker"}));
  EXPECT_GE(driver().requestCount(DriverRequest::detach), 1);
}

TEST_F(DriverLoopTest, SlowCaptureStartIsNotDetachedInTheSamePass) {
  doubles::PathSettings slow;
  slow.captureStartMilliseconds = 700;
  startCallInProgress(slow);
  Sleep(1200);
  EXPECT_EQ(driver().requestCount(DriverRequest::detach), 0);
  EXPECT_EQ(doubles::pathCalls(), (Calls{"startCapture", "startSpeaker"}));
}

TEST_F(DriverLoopTest, MismatchOnEitherSideIsFoundAtTheSyncCheck) {
  doubles::PathSettings refusing;
  refusing.captureStarts = false;
  refusing.speakerStarts = false;
  driver().setCaptureInUse(true);
  driver().setSpeakerInUse(true);
  startLoop(refusing);
  EXPECT_TRUE(eventually([&] {
    return loopWarnings("Found mismatch on capture - going to check again our status") >= 1 &&
           loopWarnings("Found mismatch on speaker - going to check again our status") >= 1;
  }));
  // Each mismatch leads to another attempt, which fails again and leaves the side off.
  EXPECT_TRUE(eventually([&] {
    return log.count("ERROR in WaveLib::driverLoop, error in startCapture") >= 2 &&
           log.count("ERROR in WaveLib::driverLoop, error in startSpeaker") >= 2;
  }));
  EXPECT_TRUE(eventually([&] { return !wave->captureActive && !wave->speakerActive; }));
}

TEST_F(DriverLoopTest, FailedQueriesKeepTheLastAnswer) {
  startCallInProgress();
  sim::DriverFaults faults;
  faults.failActivityQueries = true;
  driver().setFaults(faults);
  SetEvent(wave->startStopEvent);
  EXPECT_TRUE(eventually([&] {
    return log.count("ERROR in WaveLib::driverLoop, Error query driver status - is during speaker") >= 1;
  }));
  Sleep(100);
  EXPECT_EQ(doubles::pathCalls(), (Calls{"startCapture", "startSpeaker"}));
}

// The far end's audio: reads of at most 1,000 bytes (whole samples), a full read asks for the
// next at once.
TEST_F(DriverLoopTest, SpeakerDataIsReadUntilAShortRead) {
  struct Case {
    size_t queued;
    int reads;
  };
  startCallInProgress();
  for (const Case& c : {Case{2500, 3}, Case{2000, 3}, Case{998, 1}}) {
    const int before = driver().requestCount(DriverRequest::readSpeakerData);
    driver().queueSpeakerBytes(std::vector<uint8_t>(c.queued, 0));
    auto reads = [&] { return driver().requestCount(DriverRequest::readSpeakerData) - before; };
    EXPECT_TRUE(eventually([&] { return reads() >= c.reads; })) << c.queued;
    Sleep(300);  // room for a read that should not come
    EXPECT_EQ(reads(), c.reads) << c.queued;
  }
}

TEST_F(DriverLoopTest, SpeakerDataIsLeftInTheDriverWhileTheSpeakerIsNotReady) {
  doubles::PathSettings refusing;
  refusing.speakerStarts = false;
  driver().setSpeakerInUse(true);
  startLoop(refusing);
  EXPECT_TRUE(eventually([&] { return doubles::pathCallCount("startSpeaker") >= 1; }));
  driver().queueSpeakerBytes(std::vector<uint8_t>(400, 0));
  Sleep(300);
  EXPECT_EQ(driver().requestCount(DriverRequest::readSpeakerData), 0);
}

// Samples `from`, `from` + step, ... as little-endian 16-bit bytes: each one tells where it was.
std::vector<uint8_t> countingBytes(size_t samples, int from, int step) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<uint16_t>(from + static_cast<int>(i) * step);
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

// The far end that waited in the driver while the speaker was starting is dropped once it is
// ready, through the first short read, whose audio is kept: channel 1 and the speaker ring get
// only that read and what the VoIP program sends after, whole and in order. A driver that keeps
// giving full reads loses at most two seconds' worth (32,000 bytes at 8 kHz, 16 bits); the
// loop then reads it as usual.
TEST_F(DriverLoopTest, FarEndThatWaitedForTheSpeakerIsDroppedAndLaterAudioReachesTheRing) {
  struct Case {
    size_t waiting;  // bytes queued while the speaker starts
    size_t dropped;
  };
  guiInterface.configuration.incomingEchoCancellation = 0;
  guiInterface.configuration.incomingNoiseReduction = 0;
  driver().setSpeakerFormat(sim::pcmFormat(8000, 16));
  doubles::PathSettings heldStart;
  heldStart.speakerStartHeld = true;
  heldStart.speakerOpensChannel = true;
  const std::vector<uint8_t> later = countingBytes(224, 1, 1);
  for (const Case& c : {Case{0, 0}, Case{998, 0}, Case{3000, 3000}, Case{2256, 2000}, Case{40000, 32000}}) {
    const std::vector<uint8_t> waiting = countingBytes(c.waiting / 2, -1, -1);
    const size_t infoBefore = messagesOf("INFO", "WaveLib::driverLoop").size();
    driver().setSpeakerInUse(true);
    startLoop(heldStart);
    ASSERT_TRUE(eventually([] { return doubles::pathCallCount("startSpeaker") == 1; }));
    driver().queueSpeakerBytes(waiting);
    ASSERT_FALSE(wave->speakerReady);
    doubles::letSpeakerStart();
    ASSERT_TRUE(eventually([&] { return wave->speakerReady && driver().queuedSpeakerBytes() == 0; }))
        << c.waiting;
    ASSERT_EQ(wave->waveOutFormat.nSamplesPerSec, 8000u);
    for (size_t at = 0; at < later.size(); at += 160) {
      const size_t piece = std::min<size_t>(160, later.size() - at);
      driver().queueSpeakerBytes(std::vector<uint8_t>(later.begin() + static_cast<long>(at),
                                                      later.begin() + static_cast<long>(at + piece)));
      Sleep(20);
    }
    std::vector<uint8_t> expected(waiting.begin() + static_cast<long>(c.dropped), waiting.end());
    expected.insert(expected.end(), later.begin(), later.end());
    // Whole frames reach the ring; past 50 ms of audio (800 bytes) the ring's latency cut would
    // shorten them, so only the part before it is compared.
    const auto frame = static_cast<size_t>(wave->frameBytes[1]);
    ASSERT_GT(frame, 0u);
    const size_t compared = std::min(expected.size() / frame * frame, 800 / frame * frame);
    EXPECT_TRUE(eventually([&] { return speakerRingBytes().size() >= compared; })) << c.waiting;
    Sleep(50);
    const std::vector<uint8_t> ring = speakerRingBytes();
    if (expected.size() / frame * frame <= 800) {
      EXPECT_EQ(ring.size(), compared) << c.waiting;
    }
    ASSERT_GE(ring.size(), compared) << c.waiting;
    EXPECT_TRUE(std::equal(ring.begin(), ring.begin() + static_cast<long>(compared), expected.begin()))
        << c.waiting;
    const std::vector<std::string> info = messagesOf("INFO", "WaveLib::driverLoop");
    const std::vector<std::string> added(info.begin() + static_cast<long>(infoBefore), info.end());
    if (c.dropped == 0) {
      EXPECT_TRUE(added.empty()) << c.waiting;
    } else {
      EXPECT_EQ(added, std::vector<std::string>{"dropped " + std::to_string(c.dropped) +
                                                " bytes of far end that waited for the speaker"})
          << c.waiting;
    }
    stopLoop();
    driver().setSpeakerInUse(false);
  }
}

TEST_F(DriverLoopTest, TickCountWrapNeitherDetachesAHealthyCaptureNorChecksEveryPass) {
  sim::scaledClock().setTickCount(0xFFFFFFFFu - 600);
  const auto begin = std::chrono::steady_clock::now();
  startCallInProgress();
  // Far-end audio keeps the loop passing often across the wrap.
  for (int i = 0; i < 60; ++i) {
    driver().queueSpeakerBytes(std::vector<uint8_t>(640, 0));
    Sleep(20);
  }
  const double ran = millisecondsBetween(begin, std::chrono::steady_clock::now());
  EXPECT_EQ(driver().requestCount(DriverRequest::detach), 0);
  // One check at the start, one in the first pass after the wrap, and one per half second of
  // the run at most, however long a busy machine made it.
  EXPECT_LE(driver().requestCount(DriverRequest::signalSync), static_cast<int>(ran / 500) + 2);
  EXPECT_EQ(doubles::pathCalls(), (Calls{"startCapture", "startSpeaker"}));
}

// The engine's tick counters would overflow after about 74 hours of one channel's life.
TEST_F(DriverLoopTest, ChannelOfAVeryLongCallIsOpenedAfresh) {
  sim::scaledClock().holdTime();
  startCallInProgress();
  {
    MutexScope channelLock(wave->channelMutex);
    wave->waveOutFormat = sim::pcmFormat(8000, 16);
    wave->initChannel(1, false);
  }
  ASSERT_TRUE(wave->channelInitialised[1]);
  const std::string renewed = "INFO in WaveLib::driverLoop, channel 1 opened afresh after a long call";
  sim::scaledClock().advance(47u * 3600 * 1000);
  Sleep(400);
  EXPECT_EQ(log.count(renewed), 0);
  sim::scaledClock().advance(2u * 3600 * 1000);
  EXPECT_TRUE(eventually([&] { return log.count(renewed) == 1; }));
  EXPECT_TRUE(wave->channelInitialised[1]);
  Sleep(400);
  EXPECT_EQ(log.count(renewed), 1);
  EXPECT_EQ(doubles::pathCalls(), (Calls{"startCapture", "startSpeaker"}));
  stopLoop();
  MutexScope channelLock(wave->channelMutex);
  wave->closeChannel(1);
}
