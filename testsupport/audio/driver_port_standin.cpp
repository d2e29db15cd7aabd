// The DriverPort seam of the test build: every call goes to the in-process simulated driver.
#include "app/audio/seam/driver_port.h"
#include "testsupport/audio/simulated_driver.h"

HANDLE DriverPort::open(const char* path) { return sim::simulatedDriver().open(path); }

BOOL DriverPort::control(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
                         DWORD outLength, DWORD* returned) {
  return sim::simulatedDriver().control(device, code, in, inLength, out, outLength, returned);
}

BOOL DriverPort::close(HANDLE device) { return sim::simulatedDriver().close(device); }
