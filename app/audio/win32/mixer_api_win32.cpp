#include "app/audio/seam/mixer_api.h"

MMRESULT MixerApi::mixerOpen(LPHMIXER mixer, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                             DWORD flags) {
  return ::mixerOpen(mixer, id, callback, instance, flags);
}

MMRESULT MixerApi::mixerGetLineInfoA(HMIXEROBJ mixer, LPMIXERLINEA line, DWORD flags) {
  return ::mixerGetLineInfoA(mixer, line, flags);
}

MMRESULT MixerApi::mixerGetLineControlsA(HMIXEROBJ mixer, LPMIXERLINECONTROLSA controls,
                                         DWORD flags) {
  return ::mixerGetLineControlsA(mixer, controls, flags);
}

MMRESULT MixerApi::mixerGetControlDetailsA(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details,
                                           DWORD flags) {
  return ::mixerGetControlDetailsA(mixer, details, flags);
}

MMRESULT MixerApi::mixerSetControlDetails(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details,
                                          DWORD flags) {
  return ::mixerSetControlDetails(mixer, details, flags);
}

MMRESULT MixerApi::mixerClose(HMIXER mixer) { return ::mixerClose(mixer); }
