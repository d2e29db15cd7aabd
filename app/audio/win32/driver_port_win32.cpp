/*
 * Opens, controls and closes a device through the system file calls, each one synchronous.
 */
#include "app/audio/seam/driver_port.h"

HANDLE DriverPort::open(const char* path) {
  // Share mode 0 keeps the handle exclusive while it is open.
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL DriverPort::control(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
                         DWORD outLength, DWORD* returned) {
  // DeviceIoControl takes a non-const input pointer, hence the cast.
  return DeviceIoControl(device, code, const_cast<void*>(in), inLength, out, outLength, returned,
                         nullptr);
}

BOOL DriverPort::close(HANDLE device) { return CloseHandle(device); }
