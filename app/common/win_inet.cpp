/*
 * Binds the six WinINet calls from the system's wininet.dll through SystemLibrary and returns its
 * failure text, which is empty when every call was bound.
 */
#include "app/common/win_inet.h"

#include "app/common/system_library.h"

WinInet winInet;

std::string bindWinInet(WinInet& calls) {
  SystemLibrary library("wininet.dll");
  library.bind(calls.open, "InternetOpenA");
  library.bind(calls.connect, "InternetConnectA");
  library.bind(calls.openRequest, "HttpOpenRequestA");
  library.bind(calls.send, "HttpSendRequestA");
  library.bind(calls.readFile, "InternetReadFile");
  library.bind(calls.close, "InternetCloseHandle");
  return library.failure();
}
