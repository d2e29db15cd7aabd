// The update check: once per run a thread asks the web server whether a newer version exists
// and acts on the answer code; after a failed attempt it tries again about an hour later.
#include <windows.h>

#include "app/audio/wave_lib.h"
#include "app/common/detached_thread.h"
#include "app/common/guard.h"
#include "app/common/web_server_host.h"
#include "app/common/win_inet.h"
#include "app/controller/gui_interface.h"
#include "app/controller/update_request.h"
#include "engine/core/glob.h"

namespace {

const char kLogName[] = "connectToServerThread";
constexpr DWORD kPollMs = 100;
constexpr int kPollsAfterFailure = 36001;  // a little over one hour of 100 ms sleeps

void fatal() { handleFatalError(1); }

// The handles of one attempt, closed in the reverse order of their opening.
struct AttemptHandles {
  HINTERNET internet = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  ~AttemptHandles() {
    if (request != nullptr) winInet.close(request);
    if (connection != nullptr) winInet.close(connection);
    if (internet != nullptr) winInet.close(internet);
  }
};

// Logs the system's text of the last error and then the step's own line; the attempt failed.
bool failed(LogLevel level, const char* text) {
  waveLib.printSysError();
  logLine(level, kLogName, "%s", text);
  return false;
}

void actOnAnswer(const GuiInterface& gui, int32_t code) {
  if (code == kNewVersionAnswer && gui.configuration.checkForNewVersion) {
    startDetachedThread(newVersionDialogThread, nullptr);
  }
  if (code == kMustExitAnswer) {
    logLine(LogLevel::Error, kLogName, "Must exit now\n");
    handleFatalError(1);
  }
}

// One request and its answer; true when the server gave an answer code (acted on).
bool attemptUpdateCheck(const GuiInterface& gui) {
  AttemptHandles handles;
  handles.internet =
      winInet.open("Microsoft Internet Explorer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (handles.internet == nullptr) return failed(LogLevel::Error, "Unable to Open Internet");
  const WebServer server = webServerHost();
  handles.connection = winInet.connect(handles.internet, server.host.c_str(), server.port, "", "",
                                       INTERNET_SERVICE_HTTP, 0, 0);
  if (handles.connection == nullptr) return failed(LogLevel::Error, "Unable to Open Connection");
  const std::string path = updateRequestPath({gui.configuration.programVersion.a,
                                              gui.configuration.programVersion.b,
                                              gui.configuration.programVersion.c, gui.serialValue,
                                              gui.ecnValue, gui.mtrxValue});
  handles.request = winInet.openRequest(
      handles.connection, "GET", path.c_str(), nullptr, nullptr, nullptr,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE, 0);
  if (handles.request == nullptr) return failed(LogLevel::Error, "Unable to Open Request");
  if (!winInet.send(handles.request, nullptr, 0, nullptr, 0)) {
    return failed(LogLevel::Warning, "Unable to Send Request");
  }
  char body[kUpdateReplyBytes + 1];
  DWORD read = 0;
  if (!winInet.readFile(handles.request, body, kUpdateReplyBytes, &read)) {
    return failed(LogLevel::Error, "Unable to Read File");
  }
  body[read] = '\0';
  int32_t code = 0;
  if (!parseAnswerCode(body, &code)) {
    logLine(LogLevel::Error, kLogName, "Unable to read the buffer\n");
    return false;
  }
  actOnAnswer(gui, code);
  return true;
}

// Sleeps in steps of 100 ms until the stop flag is set (polls < 0: without end) or the polls
// have passed. True when the flag was seen.
bool waitForStop(const GuiInterface& gui, int polls) {
  for (int i = 0; polls < 0 || i < polls; ++i) {
    Sleep(kPollMs);
    if (gui.stopUpdateCheck) return true;
  }
  return false;
}

}  // namespace

DWORD WINAPI connectToServerThread(void* parameter) {
  const GuiInterface& gui = *static_cast<GuiInterface*>(parameter);
  runGuarded(kLogName, fatal, [&] {
    for (;;) {
      if (attemptUpdateCheck(gui)) {
        // No further request in this run.
        if (!gui.stopUpdateCheck) waitForStop(gui, -1);
        return;
      }
      if (gui.stopUpdateCheck || waitForStop(gui, kPollsAfterFailure)) return;
    }
  });
  return 0;
}

void GuiInterface::connectToServer() {
  stopUpdateCheck = 0;
  updateCheckThread = CreateThread(nullptr, 0, connectToServerThread, this, 0, &updateCheckThreadId);
  if (updateCheckThread == nullptr) {
    logLine(LogLevel::Error, "GuiInterface::connectToServer", "error in creating thread\n");
  }
}
