// Sends the tail of the error log to the web server, one GET request per chunk; failures are
// silent, since the program is ending anyway. A program that failed before its start-up
// bound WinINet binds it here, from the system folder as the start would have.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/common/web_server_host.h"
#include "app/common/win_inet.h"
#include "app/controller/emergency_report.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "engine/core/log_mutex.h"
#include "engine/core/shared_file.h"

namespace {

constexpr int kLogPieceBytes = 255;  // one read: at most 254 characters

// The log is read in text mode under its mutex; an unreadable log gives an empty tail. What
// leaves the machine is read only from a plain file with one name inside the checked log folder:
// a link under the log's name, or a log folder that is a link, gives an empty tail.
std::string readReportTail() {
  std::string tail;
  if (logFileMutex == nullptr || !waitLogMutex(logFileMutex)) return tail;
  const std::string path = std::string(homeDirectory) + "../log/errLog";
  if (std::FILE* file = openPlainFileForReading(path.c_str(), "r")) {
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, size > kReportWholeLogBytes ? size - kReportTailSeekBytes : 0, SEEK_SET);
    char piece[kLogPieceBytes];
    while (std::fgets(piece, sizeof piece, file) != nullptr) {
      for (char* c = piece; *c != '\0'; ++c) {
        if (*c == '\n') *c = ';';
      }
      appendToReportTail(tail, piece);
    }
    std::fclose(file);
  }
  releaseLogMutex(logFileMutex);
  return tail;
}

std::string localTimeStamp() {
  if (logTimeMutex == nullptr || !waitLogMutex(logTimeMutex)) return "";
  char date[16];
  char time[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%m/%d/%y", std::localtime(&now));
  std::strftime(time, sizeof time, "%H:%M:%S", std::localtime(&now));
  releaseLogMutex(logTimeMutex);
  return std::string(date) + " " + time;
}

}  // namespace

void GuiInterface::sendEmergencyReport() {
  WinInet calls = winInet;
  if (calls.open == nullptr && !bindWinInet(calls).empty()) return;
  const std::string tail = readReportTail();
  HINTERNET internet =
      calls.open("Microsoft Internet Explorer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (internet == nullptr) return;
  const WebServer server = webServerHost();
  HINTERNET connection = calls.connect(internet, server.host.c_str(), server.port, "", "",
                                       INTERNET_SERVICE_HTTP, 0, 0);
  if (connection == nullptr) {
    calls.close(internet);
    return;
  }
  const ReportFields fields = {configuration.programVersion.a, configuration.programVersion.b,
                               configuration.programVersion.c, serialValue, ecnValue,
                               localTimeStamp(), mtrxValue};
  for (const std::string& path : emergencyReportPaths(tail, fields)) {
    HINTERNET request = calls.openRequest(
        connection, nullptr, path.c_str(), nullptr, nullptr, nullptr,
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE, 0);
    if (request == nullptr) break;
    calls.send(request, nullptr, 0, nullptr, 0);  // a failed send is not retried
    calls.close(request);
  }
  calls.close(connection);
  calls.close(internet);
}
