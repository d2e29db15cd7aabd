// The tray program's winmm calls (the wave devices, the mixer, the options dialog's device
// lists), bound from the system's winmm.dll: winmm is not a Known DLL.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <string>

struct Winmm {
  decltype(&::waveInGetNumDevs) waveInGetNumDevs = nullptr;
  decltype(&::waveInGetDevCapsA) waveInGetDevCapsA = nullptr;
  decltype(&::waveInOpen) waveInOpen = nullptr;
  decltype(&::waveInPrepareHeader) waveInPrepareHeader = nullptr;
  decltype(&::waveInAddBuffer) waveInAddBuffer = nullptr;
  decltype(&::waveInStart) waveInStart = nullptr;
  decltype(&::waveInReset) waveInReset = nullptr;
  decltype(&::waveInUnprepareHeader) waveInUnprepareHeader = nullptr;
  decltype(&::waveInClose) waveInClose = nullptr;

  decltype(&::waveOutGetNumDevs) waveOutGetNumDevs = nullptr;
  decltype(&::waveOutGetDevCapsA) waveOutGetDevCapsA = nullptr;
  decltype(&::waveOutOpen) waveOutOpen = nullptr;
  decltype(&::waveOutPrepareHeader) waveOutPrepareHeader = nullptr;
  decltype(&::waveOutWrite) waveOutWrite = nullptr;
  decltype(&::waveOutReset) waveOutReset = nullptr;
  decltype(&::waveOutUnprepareHeader) waveOutUnprepareHeader = nullptr;
  decltype(&::waveOutClose) waveOutClose = nullptr;

  decltype(&::mixerOpen) mixerOpen = nullptr;
  decltype(&::mixerGetLineInfoA) mixerGetLineInfoA = nullptr;
  decltype(&::mixerGetLineControlsA) mixerGetLineControlsA = nullptr;
  decltype(&::mixerGetControlDetailsA) mixerGetControlDetailsA = nullptr;
  decltype(&::mixerSetControlDetails) mixerSetControlDetails = nullptr;
  decltype(&::mixerClose) mixerClose = nullptr;
};

// The tray program's calls, bound at its start.
extern Winmm winmm;

// Binds calls to the system's winmm.dll. Empty on success, else what could not be bound.
std::string bindWinmm(Winmm& calls);
