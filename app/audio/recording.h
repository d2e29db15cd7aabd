// Call recording. While a call runs, the processed microphone audio and the processed far-end
// audio, 16-bit mono at the recording rate, are appended to two raw files ("<prefix>_<n>.mic",
// "<prefix>_<n>.spk") beside an empty marker file whose extension gives the rate in kHz
// ("<prefix>_<n>.8" or ".16"). Both files are kept in step with the time elapsed since the set
// opened by inserting 10 ms blocks of silence. A stop closes the set 500 ms later, unless a start
// comes first, which then continues the same set.
//
// Locks: paramsMutex, then micMutex, then spkMutex; start, stop and the delayed-stop timer take
// all three, each write only its own file's mutex. Elapsed time is measured on the monotonic
// clock, so setting the system's clock neither inserts nor loses audio.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "engine/core/shared_folder_win32.h"

// The main window's timer of the delayed stop.
inline constexpr UINT_PTR recordingStopTimerId = 1;

class Recording {
 public:
  Recording() = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Creates the mutexes. (The program starts the recording scanner beside it.)
  void init();
  // Takes the speaker, folder and rate that the next fresh set will use; numbering restarts.
  void storeNewParameters();
  // True when the files are open and accept data.
  bool start();
  void stop();
  // Append 16-bit mono audio at `frequency` to the ".mic" / ".spk" file.
  void writeMicData(const uint8_t* data, int32_t length);
  void writeSpkData(const uint8_t* data, int32_t length);
  // Closes the three streams; the caller holds all three mutexes.
  void executeDelayedStop();
  // Sets fileCount to the first call number none of whose file names exists.
  void findFileCount();
  // The delayed-stop timer's work.
  void onDelayedStopTimer();

  char folder[256] = {};
  char prefix[256] = {};
  int32_t frequency = 0;  // rate of the open set, 8,000 or 16,000; 0 before the first start
  int32_t fileCount = 0;
  uint64_t micBytes = 0;  // inserted silence included
  uint64_t spkBytes = 0;
  FILE* fpMic = nullptr;
  FILE* fpSpk = nullptr;
  FILE* fpMarker = nullptr;
  volatile uint8_t micReady = 0;
  volatile uint8_t spkReady = 0;
  uint64_t startTime = 0;  // monotonic milliseconds when the open set was opened
  uint8_t silenceBlock[320] = {};  // 10 ms of 16-bit silence at 16,000 Hz
  HANDLE paramsMutex = nullptr;
  HANDLE micMutex = nullptr;
  HANDLE spkMutex = nullptr;
  SharedFolder heldFolder;  // the open set's recordings folder, checked, held until the set closes
  uint64_t stopTime = 0;  // monotonic milliseconds of the stop that armed the timer
  uint8_t pendingStop = 0;
  int32_t newSpeaker = -1;
  char newPrefix[255] = {};
  char newFolder[255] = {};
  int32_t newFrequency = 0;

 private:
  struct SetNames;
  bool buildNames(int32_t number, SetNames* names) const;
  bool anyExists(const SetNames& names, bool withMarkerAndMonoWav) const;
  bool holdFolder(const char* micPath);
  std::FILE* openSetFile(const char* path) const;
  void removeSetFile(const char* path) const;
  void closeStreams();
  void appendInStep(FILE* stream, uint64_t* written, const uint8_t* data, int32_t length);
  void write(const char* logName, HANDLE mutex, FILE* const* stream, volatile uint8_t* ready,
             uint64_t* written, const uint8_t* data, int32_t length, const char* notReady,
             const char* noStream);
};

extern Recording recording;

// Timer procedure of the delayed stop, run by the main window's thread.
void CALLBACK delayedStopTimer(HWND window, UINT message, UINT_PTR timerId, DWORD time);
