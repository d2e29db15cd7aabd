// In-process stand-in of the virtual audio driver, reached through the DriverPort seam.
//
// It answers every control request the audio side sends, keeps a duplicate of each event handed
// to it, holds the two sides' formats and in-use flags, a queue of speaker-side bytes (what the
// VoIP program plays) and a sink of capture-side bytes (what the VoIP program hears as its
// microphone), counts every request and has switches for the faults a real driver can show.
// Thread-safe: the audio side's threads call it at the same time; no call blocks for long.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace sim {

// The six events, in the order of their download requests.
enum class DriverEventKind { StartStop, SpeakerData, Sync, SpeakerFormatChange, CaptureFormatChange, ZeroSpeakerBuffer };
constexpr int kDriverEventKinds = 6;

// Request codes as the driver knows them.
namespace code {
constexpr DWORD downloadStartStopEvent = 0x222043;
constexpr DWORD downloadSpeakerDataEvent = 0x22204B;
constexpr DWORD dereferenceStartStopEvent = 0x22204F;
constexpr DWORD dereferenceSpeakerDataEvent = 0x222057;
constexpr DWORD writeCaptureData = 0x222058;
constexpr DWORD getCaptureFormat = 0x22205C;
constexpr DWORD queryCaptureActive = 0x222064;
constexpr DWORD detach = 0x222080;
constexpr DWORD signalSync = 0x222084;
constexpr DWORD downloadSyncEvent = 0x22208B;
constexpr DWORD dereferenceSyncEvent = 0x22208F;
constexpr DWORD querySpeakerActive = 0x222090;
constexpr DWORD finalDetach = 0x222094;
constexpr DWORD getSpeakerFormat = 0x222098;
constexpr DWORD readSpeakerData = 0x22209C;
constexpr DWORD downloadSpeakerFormatChangeEvent = 0x2220A3;
constexpr DWORD dereferenceSpeakerFormatChangeEvent = 0x2220A7;
constexpr DWORD downloadCaptureFormatChangeEvent = 0x2220C3;
constexpr DWORD dereferenceCaptureFormatChangeEvent = 0x2220C7;
constexpr DWORD downloadZeroSpeakerBufferEvent = 0x2220CB;
constexpr DWORD dereferenceZeroSpeakerBufferEvent = 0x2220CF;
}  // namespace code

// A mono PCM format as the driver reports it.
WAVEFORMATEX pcmFormat(DWORD rate, WORD bits, WORD channels = 1);

// One request as it arrived.
struct DriverRequestRecord {
  DWORD code;
  const void* in;
  DWORD inLength;
  DWORD outLength;
};

// Bytes the audio side wrote to the capture side, with their arrival time on the test clock (as
// the tick count, and in test-time milliseconds with the fraction).
struct CaptureChunk {
  std::vector<uint8_t> bytes;
  DWORD arrivalTick;
  double arrivalMs;
};

struct DriverFaults {
  bool absent = false;              // the device cannot be opened: ERROR_FILE_NOT_FOUND
  int failDownloadNumber = 0;       // the n-th download request from now fails (1 = the next)
  int failCaptureWrites = 0;        // so many next writes of capture data fail
  bool failCaptureFormat = false;
  DWORD shortCaptureFormat = 0;     // non-zero: return this many bytes of the capture format
  bool failSpeakerFormat = false;
  DWORD shortSpeakerFormat = 0;
  bool failActivityQueries = false;
  bool emptyActivityQueries = false;  // succeed with 0 bytes
  bool lostEvents = false;          // signalSync succeeds without signalling
  std::set<DWORD> failingCodes;     // any request with one of these codes fails
};

class SimulatedDriver {
 public:
  SimulatedDriver();
  ~SimulatedDriver();

  // A fresh driver: closed, no events kept, 16-bit 16,000 Hz mono on both sides, not in use,
  // empty queue and sink, counters at 0, every switch off.
  void reset();
  void setFaults(const DriverFaults& faults);

  // The seam's side.
  HANDLE open(const char* path);
  BOOL control(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
               DWORD outLength, DWORD* returned);
  BOOL close(HANDLE device);

  // The VoIP program's side. Each signals the event a real driver would signal.
  void setCaptureFormat(const WAVEFORMATEX& format);  // capture format change
  void setSpeakerFormat(const WAVEFORMATEX& format);  // speaker format change
  void setCaptureInUse(bool inUse);                   // start/stop when the flag changes
  void setSpeakerInUse(bool inUse);                   // start/stop when the flag changes
  void queueSpeakerBytes(const std::vector<uint8_t>& bytes);  // speaker data
  void requestFlush();                                // zero speaker buffer
  void reload();  // the driver was reloaded: every kept event is forgotten

  // What the tests look at.
  bool isOpen() const;
  int openCount() const;
  int closeCount() const;
  int requestCount(DWORD code) const;
  int unknownRequestCount() const;
  std::vector<DriverRequestRecord> requests() const;
  std::vector<DWORD> requestCodes() const;
  void clearRequests();
  // The duplicate kept for an event, or null.
  HANDLE keptEvent(DriverEventKind kind) const;
  std::vector<CaptureChunk> captureChunks() const;
  std::vector<uint8_t> captureBytes() const;
  size_t queuedSpeakerBytes() const;
  WAVEFORMATEX captureFormat() const;
  WAVEFORMATEX speakerFormat() const;

 private:
  BOOL fail(DWORD error);
  BOOL answer(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
              DWORD* returned, DWORD* error);
  BOOL keepEvent(DriverEventKind kind, const void* in, DWORD* error);
  void dropEvent(DriverEventKind kind);
  void signal(DriverEventKind kind);
  BOOL copyFormat(const WAVEFORMATEX& format, bool failing, DWORD shortLength, void* out,
                  DWORD outLength, DWORD* returned, DWORD* error) const;
  BOOL copyFlag(bool flag, void* out, DWORD outLength, DWORD* returned, DWORD* error) const;

  mutable std::mutex mutex_;
  HANDLE device_ = nullptr;
  int openCount_ = 0;
  int closeCount_ = 0;
  HANDLE events_[kDriverEventKinds] = {};
  WAVEFORMATEX captureFormat_{};
  WAVEFORMATEX speakerFormat_{};
  bool captureInUse_ = false;
  bool speakerInUse_ = false;
  std::vector<uint8_t> speakerQueue_;
  std::vector<CaptureChunk> captureSink_;
  std::vector<DriverRequestRecord> requests_;
  std::map<DWORD, int> counts_;
  int unknownRequests_ = 0;
  int downloadsSinceFaults_ = 0;
  DriverFaults faults_;
};

// The one driver that the DriverPort seam of the test build talks to.
SimulatedDriver& simulatedDriver();

}  // namespace sim
