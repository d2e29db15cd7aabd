#include "tools/recording_converter/mp3_encoder.h"

#include <windows.h>
#include <shellapi.h>

#include "engine/core/glob.h"
#include "tools/recording_converter/bounded_format.h"
#include "tools/recording_converter/log_names.h"
#include "tools/recording_converter/rename_rule.h"

namespace {

// Runs the encoder and waits for it; false (logged) when it cannot be started or awaited.
bool runEncoder(const char* encoderPath, const char* parameters, const char* folder, DWORD* exitCode) {
  SHELLEXECUTEINFOA request = {};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
  request.hwnd = nullptr;
  request.lpVerb = "open";
  request.lpFile = encoderPath;
  request.lpParameters = parameters;
  request.lpDirectory = folder;
  request.nShow = SW_HIDE;
  // Without a process handle the encoder's end cannot be awaited, and its output is not trusted.
  if (!ShellExecuteExA(&request) || request.hProcess == nullptr) {
    logLine(LogLevel::Error, kMainLogName, "error calling MP3 encoder\n");
    return false;
  }
  const bool ended = WaitForSingleObject(request.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(request.hProcess, exitCode);
  CloseHandle(request.hProcess);
  if (!ended) {
    logLine(LogLevel::Error, kMainLogName, "error waiting for MP3 encoder\n");
    return false;
  }
  return true;
}

// The encoder writes the work file in the recordings folder, where any user may create hard
// links. So the converter creates that file afresh itself and holds it while the encoder runs:
// the encoder opens this file, sharing reads and writes with it, and without delete sharing the
// name can be neither removed nor replaced by a link meanwhile. The hold reads: a handle with
// access to the attributes alone takes no part in the sharing check and would keep nothing out.
HANDLE holdNewWorkFile(const SharedFolder& recordings, const char* work) {
  return recordings.createFreshFile(work, FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// Ends the hold. A work file still empty is removed: the encoder wrote nothing, and what follows
// finds no output, as it would had the converter not made the file.
void releaseWorkFile(const SharedFolder& recordings, HANDLE file, const char* work) {
  LARGE_INTEGER size = {};
  const bool empty = GetFileSizeEx(file, &size) && size.QuadPart == 0;
  CloseHandle(file);
  if (empty) recordings.remove(work);
}

}  // namespace

bool buildEncoderParameters(const char* options, const char* input, const char* output,
                            char* parameters, size_t size) {
  return formatBounded(parameters, size, "%s \"%s\" \"%s\"", options, input, output);
}

bool encodeMp3(const char* encoder, const char* options, const char* folder, const SharedFolder& recordings,
               const CallFileNames& names, const char* target) {
  char encoderPath[kEncoderPathBytes];
  if (!formatBounded(encoderPath, sizeof encoderPath, "%s", encoder)) {
    logLine(LogLevel::Error, kMainLogName, "MP3 encoder path too long: %s", encoder);
    return false;
  }
  static char parameters[kEncoderParameterBytes];
  if (!buildEncoderParameters(options, names.stereoWav, names.work, parameters, sizeof parameters)) {
    logLine(LogLevel::Error, kMainLogName, "MP3 encoder options too long: %s", options);
    return false;
  }
  const HANDLE work = holdNewWorkFile(recordings, names.work);
  if (work == INVALID_HANDLE_VALUE) {
    logLine(LogLevel::Error, kMainLogName, "Can't open for writing %s", names.work);
    return false;
  }
  logLine(LogLevel::Info, kMainLogName, "calling: %s %s\n", encoderPath, parameters);
  DWORD exitCode = 0;
  const bool ran = runEncoder(encoderPath, parameters, folder, &exitCode);
  releaseWorkFile(recordings, work, names.work);
  if (!ran) return false;
  if (exitCode != 0) {
    // Whatever a failed encoder left behind is not taken for the call's MP3.
    logLine(LogLevel::Error, kMainLogName, "MP3 encoder ended with status %lu\n",
            static_cast<unsigned long>(exitCode));
    recordings.remove(names.work);
    return false;
  }
  return moveWorkFile(recordings, names.work, target);
}
