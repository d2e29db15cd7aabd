// The audio side's way to the virtual driver's device: open it, send one synchronous control
// request, close it. The program binds these to the system; its tests bind them to an
// in-process simulated driver.
#pragma once

#include <windows.h>

namespace DriverPort {

// Opens the device for reading and writing, without sharing. INVALID_HANDLE_VALUE on failure,
// with the thread's last error set.
HANDLE open(const char* path);

// One synchronous control request on the device. FALSE on failure, with the thread's last
// error set; *returned receives the number of bytes written to out.
BOOL control(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
             DWORD outLength, DWORD* returned);

BOOL close(HANDLE device);

}  // namespace DriverPort
