// The virtual driver's device and its control requests. Every code is built the Windows way
// from device type 0x22 (unknown device), any access, a function number and a transfer method:
// events are handed over and released with METHOD_NEITHER (the event's handle value itself is
// the input pointer, with an input length of 0); data, formats, status, sync and detach use
// METHOD_BUFFERED.
#pragma once

#include <windows.h>
#include <winioctl.h>

inline constexpr char kDriverDevicePath[] = "\\\\.\\myTALVENOR";

namespace DriverRequest {

constexpr DWORD code(DWORD function, DWORD method) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, function, method, FILE_ANY_ACCESS);
}

inline constexpr DWORD downloadStartStopEvent = code(0x810, METHOD_NEITHER);
inline constexpr DWORD downloadSpeakerDataEvent = code(0x812, METHOD_NEITHER);
inline constexpr DWORD dereferenceStartStopEvent = code(0x813, METHOD_NEITHER);
inline constexpr DWORD dereferenceSpeakerDataEvent = code(0x815, METHOD_NEITHER);
inline constexpr DWORD writeCaptureData = code(0x816, METHOD_BUFFERED);
inline constexpr DWORD getCaptureFormat = code(0x817, METHOD_BUFFERED);
inline constexpr DWORD queryCaptureActive = code(0x819, METHOD_BUFFERED);
inline constexpr DWORD detach = code(0x820, METHOD_BUFFERED);
inline constexpr DWORD signalSync = code(0x821, METHOD_BUFFERED);
inline constexpr DWORD downloadSyncEvent = code(0x822, METHOD_NEITHER);
inline constexpr DWORD dereferenceSyncEvent = code(0x823, METHOD_NEITHER);
inline constexpr DWORD querySpeakerActive = code(0x824, METHOD_BUFFERED);
inline constexpr DWORD finalDetach = code(0x825, METHOD_BUFFERED);
inline constexpr DWORD getSpeakerFormat = code(0x826, METHOD_BUFFERED);
inline constexpr DWORD readSpeakerData = code(0x827, METHOD_BUFFERED);
inline constexpr DWORD downloadSpeakerFormatChangeEvent = code(0x828, METHOD_NEITHER);
inline constexpr DWORD dereferenceSpeakerFormatChangeEvent = code(0x829, METHOD_NEITHER);
inline constexpr DWORD downloadCaptureFormatChangeEvent = code(0x830, METHOD_NEITHER);
inline constexpr DWORD dereferenceCaptureFormatChangeEvent = code(0x831, METHOD_NEITHER);
inline constexpr DWORD downloadZeroSpeakerBufferEvent = code(0x832, METHOD_NEITHER);
inline constexpr DWORD dereferenceZeroSpeakerBufferEvent = code(0x833, METHOD_NEITHER);

// Largest answer of readSpeakerData.
inline constexpr DWORD kSpeakerReadBytes = 1000;

}  // namespace DriverRequest
