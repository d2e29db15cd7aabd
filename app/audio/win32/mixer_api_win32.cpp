// The seam on the system: winmm's own calls, through the pointers bindWinmm fills.
#include "app/audio/seam/mixer_api.h"

#include "app/audio/win32/system_winmm.h"

// Each method passes its arguments unchanged to the winmm pointer of the same name and returns its
// result; bindWinmm must have filled those pointers first.
MMRESULT MixerApi::mixerOpen(LPHMIXER mixer, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                             DWORD flags) {
  return winmm.mixerOpen(mixer, id, callback, instance, flags);
}

// The A form: line names come back as ANSI strings.
MMRESULT MixerApi::mixerGetLineInfoA(HMIXEROBJ mixer, LPMIXERLINEA line, DWORD flags) {
  return winmm.mixerGetLineInfoA(mixer, line, flags);
}

MMRESULT MixerApi::mixerGetLineControlsA(HMIXEROBJ mixer, LPMIXERLINECONTROLSA controls,
                                         DWORD flags) {
  return winmm.mixerGetLineControlsA(mixer, controls, flags);
}

MMRESULT MixerApi::mixerGetControlDetailsA(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details,
                                           DWORD flags) {
  return winmm.mixerGetControlDetailsA(mixer, details, flags);
}

// This call has no A or W form, since it carries no strings.
MMRESULT MixerApi::mixerSetControlDetails(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details,
                                          DWORD flags) {
  return winmm.mixerSetControlDetails(mixer, details, flags);
}

// Takes the handle mixerOpen returned; it is invalid afterwards.
MMRESULT MixerApi::mixerClose(HMIXER mixer) { return winmm.mixerClose(mixer); }
