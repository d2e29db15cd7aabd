/*
 * Fills the process-wide winmm call table from the system folder's winmm.dll. One SystemLibrary
 * binds the wave input, wave output and mixer exports in turn; an export that is missing leaves
 * its pointer null. The returned text names the load failure or the first missing export, and is
 * empty when every export bound.
 */
#include "app/audio/win32/system_winmm.h"

#include "app/common/system_library.h"

// Null pointers until bindWinmm(winmm) runs; the WaveApi and MixerApi methods call through this
// table.
Winmm winmm;

std::string bindWinmm(Winmm& calls) {
  // Loaded from the system folder only and never freed, so the bound pointers stay valid.
  SystemLibrary library("winmm.dll");
  library.bind(calls.waveInGetNumDevs, "waveInGetNumDevs");
  library.bind(calls.waveInGetDevCapsA, "waveInGetDevCapsA");
  library.bind(calls.waveInOpen, "waveInOpen");
  library.bind(calls.waveInPrepareHeader, "waveInPrepareHeader");
  library.bind(calls.waveInAddBuffer, "waveInAddBuffer");
  library.bind(calls.waveInStart, "waveInStart");
  library.bind(calls.waveInReset, "waveInReset");
  library.bind(calls.waveInUnprepareHeader, "waveInUnprepareHeader");
  library.bind(calls.waveInClose, "waveInClose");

  library.bind(calls.waveOutGetNumDevs, "waveOutGetNumDevs");
  library.bind(calls.waveOutGetDevCapsA, "waveOutGetDevCapsA");
  library.bind(calls.waveOutOpen, "waveOutOpen");
  library.bind(calls.waveOutPrepareHeader, "waveOutPrepareHeader");
  library.bind(calls.waveOutWrite, "waveOutWrite");
  library.bind(calls.waveOutReset, "waveOutReset");
  library.bind(calls.waveOutUnprepareHeader, "waveOutUnprepareHeader");
  library.bind(calls.waveOutClose, "waveOutClose");

  library.bind(calls.mixerOpen, "mixerOpen");
  library.bind(calls.mixerGetLineInfoA, "mixerGetLineInfoA");
  library.bind(calls.mixerGetLineControlsA, "mixerGetLineControlsA");
  library.bind(calls.mixerGetControlDetailsA, "mixerGetControlDetailsA");
  library.bind(calls.mixerSetControlDetails, "mixerSetControlDetails");
  library.bind(calls.mixerClose, "mixerClose");
  // A failure is reported only after every bind was tried.
  return library.failure();
}
