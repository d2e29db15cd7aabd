/*
 * Serves the MixerApi seam's mixer calls from one process-wide SimulatedMixer, which answers from
 * the MixerTopology given to reset. lineInfo finds the wave-in destination, a line by component
 * type, or a source by index. lineControls reports one multiplexer control on the wave-in line.
 * getDetails lists that control's items, with each line identifier in dwParam1, and setDetails
 * stores the values written so tests can read them through writtenMux. The MixerApi functions at
 * the end ignore handles and device ids, so every caller reaches the same state.
 */
#include "testsupport/audio/simulated_mixer.h"

#include <cstdio>

#include "app/audio/seam/mixer_api.h"

namespace sim {

namespace {
// The one control identifier handed out by lineControls; getDetails and setDetails refuse any
// other.
constexpr DWORD kMuxControlId = 7;
}

MixerTopology standardMixer() {
  MixerTopology topology;
  topology.sources = {{0x10, MIXERLINE_COMPONENTTYPE_SRC_LINE},
                      {0x11, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
                      {0x12, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC}};
  topology.muxItems = {0x10, 0x11, 0x12};
  return topology;
}

void SimulatedMixer::reset(const MixerTopology& topology) {
  topology_ = topology;
  written_.clear();
  closes_ = 0;
}

MMRESULT SimulatedMixer::open(LPHMIXER mixer) {
  // A fixed handle value is returned and not recorded, since the later calls never look at the
  // handle.
  if (topology_.openFails) return MMSYSERR_BADDEVICEID;
  *mixer = reinterpret_cast<HMIXER>(static_cast<uintptr_t>(0x5150));
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixer::lineInfo(LPMIXERLINEA line, DWORD flags) {
  const auto fill = [line](const MixerLineSpec& spec) {
    line->dwLineID = spec.lineId;
    line->dwComponentType = spec.componentType;
    line->dwDestination = 0;
    line->cConnections = 0;
    return static_cast<MMRESULT>(MMSYSERR_NOERROR);
  };
  // In a query by component type, the wave-in destination reports one connection per source line;
  // any other type takes the first matching line.
  if ((flags & MIXER_GETLINEINFOF_QUERYMASK) == MIXER_GETLINEINFOF_COMPONENTTYPE) {
    if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
      if (!topology_.hasWaveInDestination) return MIXERR_INVALLINE;
      fill({topology_.waveInLineId, MIXERLINE_COMPONENTTYPE_DST_WAVEIN});
      line->cConnections = static_cast<DWORD>(topology_.sources.size());
      return MMSYSERR_NOERROR;
    }
    // otherLines is searched before sources, so a type present in both answers with the otherLines
    // entry.
    for (const auto* lines : {&topology_.otherLines, &topology_.sources}) {
      for (const MixerLineSpec& spec : *lines) {
        if (spec.componentType == line->dwComponentType) return fill(spec);
      }
    }
    return MIXERR_INVALLINE;
  }
  if ((flags & MIXER_GETLINEINFOF_QUERYMASK) == MIXER_GETLINEINFOF_SOURCE) {
    if (!topology_.hasWaveInDestination || line->dwSource >= topology_.sources.size()) {
      return MIXERR_INVALLINE;
    }
    return fill(topology_.sources[line->dwSource]);
  }
  return MMSYSERR_NOTSUPPORTED;
}

MMRESULT SimulatedMixer::lineControls(LPMIXERLINECONTROLSA controls, DWORD flags) {
  // Only a one-by-type query for the multiplexer on the wave-in line succeeds; with hasMux false
  // it reads as no such control.
  if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) != MIXER_GETLINECONTROLSF_ONEBYTYPE ||
      controls->dwControlType != MIXERCONTROL_CONTROLTYPE_MUX || !topology_.hasMux ||
      controls->dwLineID != topology_.waveInLineId) {
    return MIXERR_INVALCONTROL;
  }
  MIXERCONTROLA* control = controls->pamxctrl;
  control->dwControlID = kMuxControlId;
  control->dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
  control->cMultipleItems = static_cast<DWORD>(topology_.muxItems.size());
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixer::getDetails(LPMIXERCONTROLDETAILS details, DWORD flags) {
  // The caller must ask for exactly as many items as the multiplexer has: 3 in the standard mixer.
  if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_LISTTEXT ||
      details->dwControlID != kMuxControlId || topology_.failListText ||
      details->cMultipleItems != topology_.muxItems.size()) {
    return MMSYSERR_INVALPARAM;
  }
  auto* texts = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(details->paDetails);
  for (size_t i = 0; i < topology_.muxItems.size(); ++i) {
    texts[i].dwParam1 = topology_.muxItems[i];
    texts[i].dwParam2 = 0;
    std::snprintf(texts[i].szName, sizeof texts[i].szName, "line %lu",
                  static_cast<unsigned long>(topology_.muxItems[i]));
  }
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixer::setDetails(LPMIXERCONTROLDETAILS details, DWORD flags) {
  if ((flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE ||
      details->dwControlID != kMuxControlId || topology_.failSet) {
    return MMSYSERR_INVALPARAM;
  }
  const auto* values = static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(details->paDetails);
  // Each write replaces the one before, so writtenMux holds only the last write's values.
  written_.clear();
  for (DWORD i = 0; i < details->cMultipleItems; ++i) written_.push_back(values[i].fValue);
  return MMSYSERR_NOERROR;
}

MMRESULT SimulatedMixer::close() {
  ++closes_;
  return MMSYSERR_NOERROR;
}

SimulatedMixer& simulatedMixer() {
  static SimulatedMixer mixer;
  return mixer;
}

}  // namespace sim

// The seam's calls drop device ids, handles and callbacks and forward only the data arguments.
MMRESULT MixerApi::mixerOpen(LPHMIXER mixer, UINT, DWORD_PTR, DWORD_PTR, DWORD) {
  return sim::simulatedMixer().open(mixer);
}
MMRESULT MixerApi::mixerGetLineInfoA(HMIXEROBJ, LPMIXERLINEA line, DWORD flags) {
  return sim::simulatedMixer().lineInfo(line, flags);
}
MMRESULT MixerApi::mixerGetLineControlsA(HMIXEROBJ, LPMIXERLINECONTROLSA controls, DWORD flags) {
  return sim::simulatedMixer().lineControls(controls, flags);
}
MMRESULT MixerApi::mixerGetControlDetailsA(HMIXEROBJ, LPMIXERCONTROLDETAILS details, DWORD flags) {
  return sim::simulatedMixer().getDetails(details, flags);
}
MMRESULT MixerApi::mixerSetControlDetails(HMIXEROBJ, LPMIXERCONTROLDETAILS details, DWORD flags) {
  return sim::simulatedMixer().setDetails(details, flags);
}
MMRESULT MixerApi::mixerClose(HMIXER) { return sim::simulatedMixer().close(); }
