// The uninstall-reason request. WinINet is not a known system DLL, so it is loaded from the
// system folder only: the second pass runs from a folder outside the install tree.
#include <windows.h>

#include "app/common/web_server_host.h"
#include "app/common/win_inet.h"
#include "setup/common/reason_path.h"
#include "setup/uninstaller/uninstaller_steps.h"

namespace {

// The opaque installation values of the request; nothing sets them in the setup programs.
constexpr uint32_t kSerialValue = 0;
constexpr uint32_t kEcnValue = 0;

}  // namespace

void sendUninstallReason(const std::string& reason, const std::string& email) {
  WinInet inet;
  if (!bindWinInet(inet).empty()) return;
  HINTERNET session = inet.open("Microsoft Internet Explorer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) return;
  const WebServer server = webServerHost();
  HINTERNET connection =
      inet.connect(session, server.host.c_str(), server.port, "", "", INTERNET_SERVICE_HTTP, 0, 0);
  if (connection == nullptr) {
    inet.close(session);
    return;
  }
  const std::string path = uninstallReasonPath(reason, email, kSerialValue, kEcnValue);
  HINTERNET request = inet.openRequest(connection, "GET", path.c_str(), nullptr, nullptr, nullptr,
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                           INTERNET_FLAG_PRAGMA_NOCACHE,
                                       0);
  if (request != nullptr) {
    inet.send(request, nullptr, 0, nullptr, 0);
    inet.close(request);
  }
  inet.close(connection);
  inet.close(session);
}
