// Making the microphone the capture device's selected recording source: on a mixer whose
// recording destination has a multiplexer, the microphone's item is switched on and every other
// item off. Nothing else of any mixer is touched.
#include "app/audio/audio_guard.h"
#include "app/audio/seam/mixer_api.h"
#include "app/audio/wave_lib.h"
#include "engine/core/glob.h"

namespace {

// Cap on multiplexer items: the text and value arrays in selectMic are fixed at this size, so a
// larger multiplexer is refused rather than queried.
constexpr DWORD kMaxMuxItems = 10;

HMIXEROBJ asObject(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// Fills line with the mixer's line of the given component type; cbStruct is set again on each call
// because the same structure is reused across queries. True only on MMSYSERR_NOERROR.
bool lineByType(HMIXER mixer, MIXERLINEA* line, DWORD componentType) {
  line->cbStruct = sizeof *line;
  line->dwComponentType = componentType;
  return MixerApi::mixerGetLineInfoA(asObject(mixer), line, MIXER_GETLINEINFOF_COMPONENTTYPE) ==
         MMSYSERR_NOERROR;
}

// Overwrites line with the index-th source connected to the destination, so callers must save any
// field they still need from it first.
bool sourceLine(HMIXER mixer, MIXERLINEA* line, DWORD destination, DWORD index) {
  line->cbStruct = sizeof *line;
  line->dwDestination = destination;
  line->dwSource = index;
  return MixerApi::mixerGetLineInfoA(asObject(mixer), line, MIXER_GETLINEINFOF_SOURCE) ==
         MMSYSERR_NOERROR;
}

}  // namespace

// Finds the microphone among the wave-in destination's sources in two passes: first the line the
// mixer reports for the microphone type, matched by line ID; failing that, the first source whose
// type is microphone. lineId is written only when found; false also when there is no wave-in
// destination.
bool WaveLib::getMicLineID(HMIXER mixer, MIXERLINEA* line, DWORD* lineId) {
  const char* const name = "WaveLib::getMicLineID";
  bool found = false;
  guardedAudio(name, [&] {
    const bool micByType = lineByType(mixer, line, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    // Saved now because the next query overwrites line.
    const DWORD micLine = micByType ? line->dwLineID : 0;
    if (!lineByType(mixer, line, MIXERLINE_COMPONENTTYPE_DST_WAVEIN)) {
      logLine(LogLevel::Error, name, "Device does not have a WAVE recording control");
      return;
    }
    // Kept aside since every sourceLine call below replaces line.
    const DWORD destination = line->dwDestination;
    const DWORD sources = line->cConnections;
    if (micByType) {
      for (DWORD index = 0; index < sources; ++index) {
        if (sourceLine(mixer, line, destination, index) && line->dwLineID == micLine) {
          *lineId = line->dwLineID;
          found = true;
          return;
        }
      }
    }
    // Fallback pass, also taken when the lookup by type failed.
    for (DWORD index = 0; index < sources; ++index) {
      if (sourceLine(mixer, line, destination, index) &&
          line->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
        *lineId = line->dwLineID;
        found = true;
        return;
      }
    }
  });
  return found;
}

void WaveLib::selectMic() {
  const char* const name = "WaveLib::selectMic";
  guardedAudio(name, [&] {
    DWORD micLine = 0;
    if (!getMicLineID(mixerHandle, &mixerLine, &micLine)) {
      logLine(LogLevel::Error, name, "Unable to locate Mic");
      return;
    }
    // getMicLineID leaves mixerLine holding a source line, so the destination is fetched again for
    // its line ID.
    if (!lineByType(mixerHandle, &mixerLine, MIXERLINE_COMPONENTTYPE_DST_WAVEIN)) {
      logLine(LogLevel::Warning, name, "Device does not have a WAVE recording control");
      return;
    }
    mixerLineControls = {};
    mixerLineControls.cbStruct = sizeof mixerLineControls;
    mixerLineControls.dwLineID = mixerLine.dwLineID;
    mixerLineControls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
    mixerLineControls.cControls = 1;
    mixerLineControls.cbmxctrl = sizeof mixerControl;
    mixerLineControls.pamxctrl = &mixerControl;
    mixerControl.cbStruct = sizeof mixerControl;
    if (MixerApi::mixerGetLineControlsA(asObject(mixerHandle), &mixerLineControls,
                                        MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR) {
      return;  // no multiplexer: nothing to select
    }
    const DWORD items = mixerControl.cMultipleItems;
    if (items > kMaxMuxItems) {
      logLine(LogLevel::Warning, name, "too many input devices\n");
      return;
    }
    // Zero-initialised so that, once the microphone's entry is set, every other item is written as
    // off.
    MIXERCONTROLDETAILS_LISTTEXTA texts[kMaxMuxItems] = {};
    MIXERCONTROLDETAILS_BOOLEAN values[kMaxMuxItems] = {};
    mixerControlDetails = {};
    mixerControlDetails.cbStruct = sizeof mixerControlDetails;
    mixerControlDetails.dwControlID = mixerControl.dwControlID;
    mixerControlDetails.cChannels = 1;
    mixerControlDetails.cMultipleItems = items;
    mixerControlDetails.cbDetails = sizeof texts[0];
    mixerControlDetails.paDetails = texts;
    if (MixerApi::mixerGetControlDetailsA(asObject(mixerHandle), &mixerControlDetails,
                                          MIXER_GETCONTROLDETAILSF_LISTTEXT) != MMSYSERR_NOERROR) {
      logLine(LogLevel::Warning, name, "could not get mux details\n");
      return;
    }
    // micItem equal to items means no match; the loop stops at the first item whose dwParam1 is
    // the microphone's line ID. Example: three items with the microphone at item 1 give values {0,
    // 1, 0}.
    DWORD micItem = items;
    for (DWORD item = 0; item < items && micItem == items; ++item) {
      if (texts[item].dwParam1 == micLine) micItem = item;
    }
    if (micItem == items) {
      logLine(LogLevel::Warning, name, "Didn't find mic for mux\n");
      return;
    }
    values[micItem].fValue = 1;
    // The same details structure is reused with cMultipleItems still equal to items, so all items
    // are written in one call.
    mixerControlDetails.cbDetails = sizeof values[0];
    mixerControlDetails.paDetails = values;
    if (MixerApi::mixerSetControlDetails(asObject(mixerHandle), &mixerControlDetails,
                                         MIXER_SETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) {
      logLine(LogLevel::Warning, name, "could not set mux\n");
    }
  });
}
