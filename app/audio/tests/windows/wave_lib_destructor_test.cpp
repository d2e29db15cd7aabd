// WaveLib's destructor: the events released in the driver, two detaches and the device closed,
// in order; failures logged without stopping the sequence; handles left open while an audio
// thread may still use them.
#include "audio_fixture.h"

#include "app/audio/driver_requests.h"

namespace {

// The exact order of the eight driver requests the destructor must send; the fault test also uses
// the same codes as the set of requests that fail.
const std::vector<DWORD> kReleaseOrder = {
    DriverRequest::dereferenceStartStopEvent,
    DriverRequest::dereferenceSpeakerDataEvent,
    DriverRequest::dereferenceSyncEvent,
    DriverRequest::detach,
    DriverRequest::finalDetach,
    DriverRequest::dereferenceSpeakerFormatChangeEvent,
    DriverRequest::dereferenceCaptureFormatChangeEvent,
    DriverRequest::dereferenceZeroSpeakerBufferEvent,
};

// GetHandleInformation succeeds only for a handle that is still valid in this process, so this
// tells whether the destructor closed the event.
bool isOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

// Stands in for an audio thread: it blocks on the stop event for up to 10 s and then returns, so a
// test can end it when it chooses, or at once if the event starts out set.
DWORD WINAPI waitForStop(LPVOID stop) {
  WaitForSingleObject(static_cast<HANDLE>(stop), 10000);
  return 0;
}

}  // namespace

class WaveLibDestructorTest : public AudioTest {};

TEST_F(WaveLibDestructorTest, ReleasesTheEventsDetachesAndClosesInOrder) {
  ASSERT_TRUE(wave->init());
  // Clearing here drops init's six download requests, so only the destructor's requests are
  // compared.
  driver().clearRequests();
  wave.reset();
  EXPECT_EQ(driver().requestCodes(), kReleaseOrder);
  for (const sim::DriverRequestRecord& r : driver().requests()) {
    // Every release request is sent without an input buffer.
    EXPECT_EQ(r.in, nullptr);
    EXPECT_EQ(r.inLength, 0u);
  }
  EXPECT_FALSE(driver().isOpen());
  EXPECT_EQ(driver().closeCount(), 1);
  for (int kind = 0; kind < sim::kDriverEventKinds; ++kind) {
    EXPECT_EQ(driver().keptEvent(static_cast<sim::DriverEventKind>(kind)), nullptr);
  }
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(WaveLibDestructorTest, ObjectWhoseDeviceWasNeverOpenedDoesNothing) {
  sim::DriverFaults faults;
  faults.absent = true;
  driver().setFaults(faults);
  // With the driver absent, init fails after the mutexes are made, so the destructor must send
  // nothing and log nothing.
  EXPECT_FALSE(wave->init());  // mutexes exist, the device does not
  driver().clearRequests();
  // Drops the system error line and the CreatFile line that the failed init wrote.
  log.clear();
  wave.reset();
  EXPECT_TRUE(driver().requestCodes().empty());
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(WaveLibDestructorTest, FailedRequestsAreLoggedAndTheSequenceGoesOn) {
  ASSERT_TRUE(wave->init());
  sim::DriverFaults faults;
  // Every release request fails, yet all eight are still sent and the device is closed once.
  faults.failingCodes.insert(kReleaseOrder.begin(), kReleaseOrder.end());
  driver().setFaults(faults);
  driver().clearRequests();
  wave.reset();

  EXPECT_EQ(driver().requestCodes(), kReleaseOrder);
  EXPECT_EQ(driver().closeCount(), 1);
  // One error line per failing request, in request order; both detaches share a text.
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::~WaveLib"),
            (std::vector<std::string>{"Error dereferencing event start capture",
                                      "Error dereferencing event", "Error dereferencing event",
                                      "Error detach", "Error detach", "Error dereferencing event",
                                      "Error dereferencing event", "Error dereferencing"}));
  // Each failure also writes a system error line, eight in all.
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::printSysError").size(), 8u);
}

TEST_F(WaveLibDestructorTest, HandlesStayOpenWhileAnAudioThreadStillRuns) {
  ASSERT_TRUE(wave->init());
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE loop = CreateThread(nullptr, 0, waitForStop, stop, 0, nullptr);
  ASSERT_NE(loop, nullptr);
  // A running thread in this field makes the destructor leave the device and the events open.
  wave->driverLoopThreadHandle = loop;
  const HANDLE startStop = wave->startStopEvent;
  const HANDLE output = wave->outputDataEvent;
  driver().clearRequests();

  wave.reset();
  // The driver was told everything, but the thread can still wait on the events.
  EXPECT_EQ(driver().requestCodes(), kReleaseOrder);
  EXPECT_TRUE(driver().isOpen());
  EXPECT_TRUE(isOpenHandle(startStop));
  EXPECT_TRUE(isOpenHandle(output));
  // SetEvent succeeding shows the handle is still usable after the destructor.
  EXPECT_TRUE(SetEvent(startStop));

  SetEvent(stop);
  EXPECT_EQ(WaitForSingleObject(loop, 10000), WAIT_OBJECT_0);
  CloseHandle(loop);
  CloseHandle(stop);
}

TEST_F(WaveLibDestructorTest, EndedThreadsDoNotKeepTheHandlesOpen) {
  ASSERT_TRUE(wave->init());
  // The stop event starts signalled, so the thread returns at once; the wait makes sure it has
  // ended before the destructor looks at it.
  HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE ended = CreateThread(nullptr, 0, waitForStop, stop, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(ended, 10000), WAIT_OBJECT_0);
  wave->inputThreadHandle = ended;
  const HANDLE startStop = wave->startStopEvent;
  wave.reset();
  EXPECT_FALSE(driver().isOpen());
  EXPECT_FALSE(isOpenHandle(startStop));
  CloseHandle(ended);
  CloseHandle(stop);
}
