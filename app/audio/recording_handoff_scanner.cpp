// The recording scanner: every 10 s it looks for the markers of finished calls, alternately of
// 8 kHz and 16 kHz calls, and hands one call whose files have stopped changing to the recording
// converter, started hidden at idle priority and waited for.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/audio/audio_guard.h"
#include "app/audio/recording.h"
#include "app/audio/recording_handoff.h"
#include "app/audio/seam/clock.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/shared_file_win32.h"

namespace {

const char kScanLogName[] = "lookForRecordingFilesThread";
const char kCallLogName[] = "processSingleCallRecordingFiles";
constexpr DWORD kPassPauseMs = 10000;
constexpr DWORD kStabilityPauseMs = 10000;
constexpr DWORD kAfterConverterMs = 1000;
constexpr size_t kMaxCallFiles = 9;

struct CallFile {
  std::string name;
  DWORD size;
};

// The low 32 bits of a file's size; false when the file cannot be opened or its size read
// (logged only for the latter).
bool fileSize(const SharedFolder& folder, const std::string& name, DWORD* size, bool* logged) {
  HANDLE file = folder.openFile(name.c_str(), GENERIC_READ, FILE_SHARE_WRITE);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!read) {
    logLine(LogLevel::Error, kCallLogName, "unable to get info by handle");
    *logged = true;
    return false;
  }
  *size = info.nFileSizeLow;
  return true;
}

// True when name starts with prefix, letters compared without case as the system compares names.
bool startsWith(const std::string& name, const std::string& prefix) {
  return name.size() >= prefix.size() && _strnicmp(name.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// True when name ends with suffix, compared without case.
bool endsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() && _stricmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

// The call's files ("<base>.*") as the held folder lists them now; false on a failure the steps
// name.
bool lookAtCall(const SharedFolder& folder, const std::string& baseWithDot, std::vector<CallFile>* files) {
  const std::string base = baseWithDot.substr(0, baseWithDot.size() - 1);
  std::vector<CallFile> found;
  for (const SharedFolder::Entry& entry : folder.list()) {
    if (startsWith(entry.name, baseWithDot) || _stricmp(entry.name.c_str(), base.c_str()) == 0) {
      found.push_back({entry.name, 0});
    }
  }
  if (found.empty()) {
    logLine(LogLevel::Error, kCallLogName, "could not find first file");
    return false;
  }
  for (CallFile& file : found) {
    if (files->size() == kMaxCallFiles) {
      logLine(LogLevel::Error, kCallLogName, "too many files with same prefix %s %d", baseWithDot.c_str(),
              static_cast<int>(kMaxCallFiles));
      return false;
    }
    bool logged = false;
    if (!fileSize(folder, file.name, &file.size, &logged)) return false;
    files->push_back(file);
  }
  return true;
}

// The recordings folder, checked and held for one step; a folder that is a link is not entered,
// and the step is skipped with a note in the log (once until the folder is usable again).
SharedFolder holdRecordingsFolder(const std::string& folder, const char* logName) {
  static bool linkReported = false;
  std::string none;
  SharedFolder held = openFolderOf((folder + "x").c_str(), &none);
  if (held.isOpen()) {
    linkReported = false;
  } else if (GetLastError() == ERROR_CANT_ACCESS_FILE && !linkReported) {
    logLine(LogLevel::Error, logName, "Recordings folder is a link - not entered: %s", folder.c_str());
    linkReported = true;
  }
  return held;
}

// The rate named by the call's own marker among its files, 0 without one. Only the marker's
// extension counts: a speaker name holding ".8" or ".16" does not.
int32_t rateOf(const std::vector<CallFile>& files, const std::string& baseWithDot) {
  int32_t rate = 0;
  for (const CallFile& file : files) {
    if (file.name == baseWithDot + "8") rate = 8000;
    if (file.name == baseWithDot + "16") rate = 16000;
  }
  return rate;
}

// Starts the converter hidden through the shell at idle priority and waits for its end.
bool runConverter(const std::string& folder, const CallName& call) {
  const std::string program = std::string(homeDirectory) + "Talvenor_Oru_BuildWaveMp.exe";
  const std::string parameters = buildWaveMpArguments(folder, call, guiInterface.configuration);
  SHELLEXECUTEINFOA start = {};
  start.cbSize = sizeof start;
  start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT;
  start.lpVerb = "open";
  start.lpFile = program.c_str();
  start.lpParameters = parameters.c_str();
  start.lpDirectory = folder.c_str();
  start.nShow = SW_HIDE;
  if (!ShellExecuteExA(&start)) {
    logLine(LogLevel::Error, kCallLogName, "error calling shell execute\n");
    return false;
  }
  if (start.hProcess != nullptr) {
    if (!SetPriorityClass(start.hProcess, IDLE_PRIORITY_CLASS)) {
      logLine(LogLevel::Error, kCallLogName, "Unable to set priority class\n");
    }
    WaitForSingleObject(start.hProcess, INFINITE);
    CloseHandle(start.hProcess);
  }
  return true;
}

}  // namespace

bool processSingleCallRecordingFiles(const std::string& folder, const CallName& call) {
  bool converted = false;
  guardedAudio(kCallLogName, [&] {
    const std::string baseWithDot = call.baseName + ".";
    const std::optional<std::string> pattern = callFilePattern(folder, call.baseName);
    if (!pattern) return;
    const SharedFolder held = holdRecordingsFolder(folder, kCallLogName);
    if (!held.isOpen()) return;
    std::vector<CallFile> before;
    if (!lookAtCall(held, baseWithDot, &before)) return;
    Clock::sleep(kStabilityPauseMs);
    std::vector<CallFile> after;
    if (!lookAtCall(held, baseWithDot, &after)) return;
    // A file that appeared or changed its size: the call is still being recorded.
    for (const CallFile& file : after) {
      bool same = false;
      for (const CallFile& earlier : before) same = same || (earlier.name == file.name && earlier.size == file.size);
      if (!same) return;
    }
    if (after.size() < 3) return;
    CallName handed = call;
    handed.rate = rateOf(before, baseWithDot);
    if (handed.rate == 0) {
      logLine(LogLevel::Error, kCallLogName, "could not find recorded frequency");
      return;
    }
    if (!runConverter(folder, handed)) return;
    Clock::sleep(kAfterConverterMs);
    converted = true;
  });
  return converted;
}

// One pass over the markers of one rate: the first call that the converter takes ends it.
void scanRecordingsOnce(bool eightKilohertz) {
  const std::optional<std::string> folder = scannerFolder(guiInterface.configuration);
  if (!folder) return;
  const SharedFolder held = holdRecordingsFolder(*folder, kScanLogName);
  if (!held.isOpen()) return;
  for (const SharedFolder::Entry& entry : held.list()) {
    if (!endsWith(entry.name, eightKilohertz ? ".8" : ".16")) continue;
    const std::optional<CallName> call = callFromMarker(entry.name);
    if (call && processSingleCallRecordingFiles(*folder, *call)) break;
  }
}

DWORD WINAPI lookForRecordingFilesThread(void*) {
  guardedAudio(kScanLogName, [] {
    for (bool eightKilohertz = true;; eightKilohertz = !eightKilohertz) {
      Clock::sleep(kPassPauseMs);
      scanRecordingsOnce(eightKilohertz);
    }
  });
  return 0;
}
