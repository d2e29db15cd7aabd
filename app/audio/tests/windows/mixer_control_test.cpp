// Making the microphone the recording source, for each mixer topology the selection tells apart.
#include "audio_fixture.h"

#include "app/audio/seam/mixer_api.h"
#include "testsupport/audio/simulated_mixer.h"

namespace {

using sim::MixerTopology;

// With no multiplexer control, the case expects selectMic to write no value and log nothing.
MixerTopology withoutMux() {
  MixerTopology topology = sim::standardMixer();
  topology.hasMux = false;
  return topology;
}

MixerTopology elevenItems() {
  MixerTopology topology = sim::standardMixer();
  // Adds eight ids, 0x20 to 0x27, to the standard item list; for this list the case expects no
  // write and a warning of too many input devices.
  for (DWORD id = 0x20; id < 0x28; ++id) topology.muxItems.push_back(id);
  return topology;
}

MixerTopology micNotInMux() {
  MixerTopology topology = sim::standardMixer();
  // Replaces the item list with two ids; the case expects no write and the warning that no item
  // matched the microphone.
  topology.muxItems = {0x10, 0x12};
  return topology;
}

// The mixer reports a microphone elsewhere; the destination has its own microphone source.
MixerTopology micFoundByTypeOnly() {
  MixerTopology topology = sim::standardMixer();
  // The microphone-typed line is reported outside the destination, yet the case expects the same
  // write as the standard mixer.
  topology.otherLines = {{0x30, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE}};
  return topology;
}

MixerTopology noRecordingDestination() {
  MixerTopology topology = sim::standardMixer();
  // Without a recording destination the line lookup fails first, so its error comes before
  // selectMic's own, in that order.
  topology.hasWaveInDestination = false;
  return topology;
}

MixerTopology failingWrite() {
  MixerTopology topology = sim::standardMixer();
  topology.failSet = true;
  return topology;
}

MixerTopology failingListText() {
  MixerTopology topology = sim::standardMixer();
  topology.failListText = true;
  return topology;
}

}  // namespace

// written holds the values the simulated mixer received in one write, one per item, and is empty
// when selectMic wrote nothing; entries is the exact log, in order.
TEST_F(AudioTest, MicrophoneBecomesTheOnlySelectedRecordingSource) {
  const struct {
    const char* what;
    MixerTopology topology;
    std::vector<LONG> written;
    std::vector<std::string> entries;
  } cases[] = {
      {"standard", sim::standardMixer(), {0, 1, 0}, {}},
      {"no multiplexer", withoutMux(), {}, {}},
      {"eleven items", elevenItems(), {},
       {"WARNING in WaveLib::selectMic, too many input devices"}},
      {"microphone not an item", micNotInMux(), {},
       {"WARNING in WaveLib::selectMic, Didn't find mic for mux"}},
      {"microphone found by type only", micFoundByTypeOnly(), {0, 1, 0}, {}},
      {"no recording destination", noRecordingDestination(), {},
       {"ERROR in WaveLib::getMicLineID, Device does not have a WAVE recording control",
        "ERROR in WaveLib::selectMic, Unable to locate Mic"}},
      {"item texts unreadable", failingListText(), {},
       {"WARNING in WaveLib::selectMic, could not get mux details"}},
      {"write refused", failingWrite(), {}, {"WARNING in WaveLib::selectMic, could not set mux"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log and the simulated mixer are reset for each case, so writes and entries of one case
    // cannot show up in the next.
    log.clear();
    sim::simulatedMixer().reset(c.topology);
    // selectMic works on wave->mixerHandle, so the handle is opened on the freshly reset mixer
    // before each call.
    ASSERT_EQ(MixerApi::mixerOpen(&wave->mixerHandle, 0, 0, 0, MIXER_OBJECTF_HWAVEIN), 0u);
    wave->selectMic();
    // For the standard mixer, {0, 1, 0} marks the microphone item as the only selected one and
    // clears the others.
    EXPECT_EQ(sim::simulatedMixer().writtenMux(), c.written);
    EXPECT_EQ(log.entries(), c.entries);
  }
}
