// The capture device's mixer as the microphone selection sees it: a recording (wave-in)
// destination with its source lines and, optionally, a multiplexer listing line identifiers.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <vector>

namespace sim {

struct MixerLineSpec {
  DWORD lineId;
  DWORD componentType;
};

struct MixerTopology {
  bool openFails = false;
  bool hasWaveInDestination = true;
  DWORD waveInLineId = 0xFFFF0000;
  std::vector<MixerLineSpec> sources;     // sources of the recording destination, by index
  std::vector<MixerLineSpec> otherLines;  // lines found by type only (elsewhere in the mixer)
  bool hasMux = true;
  std::vector<DWORD> muxItems;  // the multiplexer's items: the line identifier of each
  bool failListText = false;
  bool failSet = false;
};

// The default: line in, microphone and CD, each an item of the multiplexer.
MixerTopology standardMixer();

class SimulatedMixer {
 public:
  void reset(const MixerTopology& topology = standardMixer());
  const MixerTopology& topology() const { return topology_; }
  // The values of the last write to the multiplexer; empty when none was written.
  std::vector<LONG> writtenMux() const { return written_; }
  int closeCount() const { return closes_; }

  MMRESULT open(LPHMIXER mixer);
  MMRESULT lineInfo(LPMIXERLINEA line, DWORD flags);
  MMRESULT lineControls(LPMIXERLINECONTROLSA controls, DWORD flags);
  MMRESULT getDetails(LPMIXERCONTROLDETAILS details, DWORD flags);
  MMRESULT setDetails(LPMIXERCONTROLDETAILS details, DWORD flags);
  MMRESULT close();

 private:
  MixerTopology topology_ = standardMixer();
  std::vector<LONG> written_;
  int closes_ = 0;
};

SimulatedMixer& simulatedMixer();

}  // namespace sim
