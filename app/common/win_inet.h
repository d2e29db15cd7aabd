// The WinINet calls of the programs (the tray program's update check and emergency report, the
// uninstaller's reason request), bound from the system's wininet.dll: WinINet is not a Known DLL.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

struct WinInet {
  decltype(&::InternetOpenA) open = nullptr;
  decltype(&::InternetConnectA) connect = nullptr;
  decltype(&::HttpOpenRequestA) openRequest = nullptr;
  decltype(&::HttpSendRequestA) send = nullptr;
  decltype(&::InternetReadFile) readFile = nullptr;
  decltype(&::InternetCloseHandle) close = nullptr;
};

// The tray program's calls, bound at its start.
extern WinInet winInet;

// Binds calls to the system's wininet.dll. Empty on success, else what could not be bound.
std::string bindWinInet(WinInet& calls);
