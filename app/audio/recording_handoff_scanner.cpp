// The recording scanner: every 10 s it looks for the markers of finished calls, alternately of
// 8 kHz and 16 kHz calls, and hands one call whose files have stopped changing to the recording
// converter, started hidden at idle priority and waited for.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/audio/audio_guard.h"
#include "app/audio/recording.h"
#include "app/audio/recording_handoff.h"
#include "app/audio/seam/clock.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"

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
bool fileSize(const std::string& path, DWORD* size, bool* logged) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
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

// The call's files as a search finds them now; false on a failure the steps name.
bool lookAtCall(const std::string& pattern, const std::string& folder, const std::string& baseWithDot,
                std::vector<CallFile>* files) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    logLine(LogLevel::Error, kCallLogName, "could not find first file");
    return false;
  }
  bool ok = true;
  do {
    if (files->size() == kMaxCallFiles) {
      logLine(LogLevel::Error, kCallLogName, "too many files with same prefix %s %d", baseWithDot.c_str(),
              static_cast<int>(kMaxCallFiles));
      ok = false;
      break;
    }
    CallFile file{found.cFileName, 0};
    bool logged = false;
    if (!fileSize(folder + file.name, &file.size, &logged)) {
      ok = false;
      break;
    }
    files->push_back(file);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return ok;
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
    std::vector<CallFile> before;
    if (!lookAtCall(*pattern, folder, baseWithDot, &before)) return;
    Clock::sleep(kStabilityPauseMs);
    std::vector<CallFile> after;
    if (!lookAtCall(*pattern, folder, baseWithDot, &after)) return;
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
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((*folder + (eightKilohertz ? "*.8" : "*.16")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::optional<CallName> call = callFromMarker(found.cFileName);
    if (call && processSingleCallRecordingFiles(*folder, *call)) break;
  } while (FindNextFileA(search, &found));
  FindClose(search);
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
