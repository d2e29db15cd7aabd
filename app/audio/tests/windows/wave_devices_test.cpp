// The real device lists (the virtual device left out), the format negotiation against a table of
// simulated devices, the two format records and the opening of the configured devices.
#include "audio_fixture.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using sim::AcceptedFormat;
using sim::SimulatedWaveDevice;

// The configured microphone and speaker names, matched exactly and case-sensitively by the
// negotiation and open tests below.
const char kMic[] = "Microphone (USB Audio)";
const char kSpeaker[] = "Speakers (USB Audio)";
// Devices with these two names are left out of the lists; names that only contain the same word in
// other letter cases stay in, as the first test shows.
const char kVirtualIn[] = "Talvenor Virtual Microphone";
const char kVirtualOut[] = "Talvenor Virtual Speaker";

// Reads only the first count entries; entries past count may hold anything.
std::vector<std::string> namesOf(const WaveDeviceList& list) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list.count; ++i) names.push_back(list.entries[i].name);
  return names;
}

std::vector<uint32_t> idsOf(const WaveDeviceList& list) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < list.count; ++i) ids.push_back(list.entries[i].deviceId);
  return ids;
}

// snprintf truncates a result longer than 31 characters; the names built here are far shorter.
std::string numbered(const char* prefix, int number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%d", prefix, number);
  return text;
}

// "rate/bits" of a format.
std::string rateBits(const WAVEFORMATEX& format) {
  // nSamplesPerSec is a DWORD, so it is cast to unsigned long to match %lu on every Windows
  // target.
  char text[32];
  std::snprintf(text, sizeof text, "%lu/%u", static_cast<unsigned long>(format.nSamplesPerSec),
                static_cast<unsigned>(format.wBitsPerSample));
  return text;
}

// "rate/bits" of every query, in order.
std::vector<std::string> queried(const std::vector<sim::WaveOpenRecord>& records) {
  std::vector<std::string> result;
  for (const sim::WaveOpenRecord& r : records) result.push_back(rateBits(r.format));
  return result;
}

// Each test starts with the USB names configured and a mono 16,000 Hz 16-bit driver speaker
// format, whose channel count decides whether output negotiation tries stereo.
class WaveDevicesTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    configureDevices(kMic, kSpeaker);
    wave->driverSpeakerFormat = sim::pcmFormat(16000, 16);
  }
};

}  // namespace

// The unreadable device (its capabilities query fails) is skipped without a log line, and a name
// over 31 characters is cut to 31.
TEST_F(WaveDevicesTest, ListsLeaveOutTheVirtualDeviceAndUnreadableOnes) {
  SimulatedWaveDevice unreadable{"Line In", sim::everyMonoFormat()};
  unreadable.failCapabilities = true;
  devices().setInputDevices({{kVirtualIn, {}}, {kMic, {}}, unreadable, {"TALVENOR in capitals", {}},
                             {"talvenor lower", {}}, {"A name longer than thirty-one characters", {}}});
  devices().setOutputDevices({{kSpeaker, {}}, {kVirtualOut, {}}});

  EXPECT_TRUE(wave->fillPotentialWaveInDevices());
  EXPECT_TRUE(wave->fillPotentialWaveOutDevices());
  WaveDeviceList in{};
  WaveDeviceList out{};
  wave->copyWaveInDevices(&in);
  wave->copyWaveOutDevices(&out);
  EXPECT_EQ(namesOf(in), (std::vector<std::string>{kMic, "TALVENOR in capitals", "talvenor lower",
                                                   "A name longer than thirty-one c"}));
  // Ids are the system's device numbers, not list positions: the virtual device holds 0 and the
  // unreadable one 2, so the kept devices carry 1, 3, 4 and 5.
  EXPECT_EQ(idsOf(in), (std::vector<uint32_t>{1, 3, 4, 5}));
  EXPECT_EQ(namesOf(out), std::vector<std::string>{kSpeaker});
  EXPECT_EQ(wave->waveInDeviceCount, 4u);
  EXPECT_STREQ(wave->waveOutDevices[0].name, kSpeaker);
  EXPECT_TRUE(log.entries().empty());
}

// When only virtual devices exist, both list builds fail, and no later negotiation or open reaches
// a device.
TEST_F(WaveDevicesTest, OnlyVirtualDevicesGiveEmptyListsAndChangeNothing) {
  devices().setInputDevices({{kVirtualIn, sim::everyMonoFormat()}});
  devices().setOutputDevices({{kVirtualOut, sim::everyMonoFormat()}});
  // A preset 22,050 Hz record that the failed negotiation must leave as it is.
  wave->waveInFormat = sim::pcmFormat(22050, 16);

  EXPECT_FALSE(wave->fillPotentialWaveInDevices());
  EXPECT_FALSE(wave->fillPotentialWaveOutDevices());
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"ERROR in WaveLib::fillPotentialWaveInDevices, Unable to find input device",
                                      "ERROR in WaveLib::fillPotentialWaveOutDevices, Unable to find output device while"}));

  log.clear();
  int32_t rate = 44100;
  uint8_t sixteenBit = 1;
  // After the clear, the three calls add only list errors, two on the input side and one on the
  // output side; the requested rate and bits come back unchanged.
  wave->checkAndAdjustNewInFormat(rate, sixteenBit);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(sixteenBit, 1);
  EXPECT_EQ(wave->waveInFormat.nSamplesPerSec, 22050u);
  EXPECT_TRUE(devices().queries(true).empty());
  EXPECT_FALSE(wave->openWaveForInput());
  EXPECT_FALSE(wave->openWaveForOutput());
  // Only the lists' own lines: no warning, no negotiation or open error.
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"ERROR in WaveLib::fillPotentialWaveInDevices, Unable to find input device",
                                      "ERROR in WaveLib::fillPotentialWaveInDevices, Unable to find input device",
                                      "ERROR in WaveLib::fillPotentialWaveOutDevices, Unable to find output device while"}));
}

// The system table has the virtual device at 0 and "Mic i" at i + 1, so the tenth listed entry is
// "Mic 9" with id 10, and "Mic 10" at id 11 is dropped.
TEST_F(WaveDevicesTest, AtMostTenDevicesAreListed) {
  std::vector<SimulatedWaveDevice> table = {{kVirtualIn, sim::everyMonoFormat()}};
  for (int i = 0; i < 11; ++i) table.push_back({numbered("Mic ", i), sim::everyMonoFormat()});
  devices().setInputDevices(table);
  EXPECT_TRUE(wave->fillPotentialWaveInDevices());
  WaveDeviceList in{};
  wave->copyWaveInDevices(&in);
  EXPECT_EQ(in.count, 10u);
  EXPECT_EQ(in.entries[9].deviceId, 10u);
  EXPECT_STREQ(in.entries[9].name, "Mic 9");

  // The eleventh cannot be chosen even when configured.
  configureDevices("Mic 10", kSpeaker);
  int32_t rate = 16000;
  uint8_t sixteenBit = 1;
  wave->checkAndAdjustNewInFormat(rate, sixteenBit);
  // A configured device that is not in the list sends no query, and the rate falls back to 8,000
  // Hz, as when nothing is accepted.
  EXPECT_EQ(rate, 8000);
  EXPECT_TRUE(devices().queries(true).empty());
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::checkAndAdjustNewInFormat"),
            std::vector<std::string>{"error can't find wave in and a matching format"});
  EXPECT_FALSE(wave->openWaveForInput());
}

namespace {

// One negotiation case: what the device accepts, the requested rate and bits, and the expected
// result, queries, warnings and failure.
struct Negotiation {
  const char* name;
  std::vector<AcceptedFormat> accepted;
  int32_t rate;
  uint8_t sixteenBit;
  int32_t channels;  // of the driver's speaker format; input negotiations ignore it
  int32_t expectedRate;
  uint8_t expectedSixteenBit;
  std::vector<std::string> expectedQueries;  // empty: not checked
  std::vector<std::string> warnings;
  bool fails;
};

// A case's traced rates (64,000, 48,000, 40,000, 32,000, 24,000, 16,000, 8,000) show the ladder:
// 44,100 starts at 40,000, 5,000 at 8,000 and 70,000 at 64,000, and a warning comes only when that
// first rate differs from the request. A 16-bit request tries 16 then 8 bits at each rate, and an
// 8-bit request tries only 8. When all fail, the rate becomes 8,000 while the bits stay as
// requested.
const Negotiation kInputCases[] = {
    {"44,100 Hz rounds down", sim::everyMonoFormat(), 44100, 1, 1, 40000, 1, {"40000/16"},
     {"changing frequency from 44100 to 40000"}, false},
    {"5,000 Hz rounds up", sim::everyMonoFormat(), 5000, 1, 1, 8000, 1, {"8000/16"},
     {"changing frequency from 5000 to 8000"}, false},
    {"70,000 Hz is capped", sim::everyMonoFormat(), 70000, 1, 1, 64000, 1, {"64000/16"},
     {"changing frequency from 70000 to 64000"}, false},
    {"8-bit 16,000 Hz only", {{16000, 8}}, 48000, 1, 1, 16000, 0,
     {"48000/16", "48000/8", "40000/16", "40000/8", "32000/16", "32000/8", "24000/16", "24000/8",
      "16000/16", "16000/8"},
     {}, false},
    {"8-bit request stays 8-bit", {{16000, 16}, {8000, 8}}, 16000, 0, 1, 8000, 0,
     {"16000/8", "8000/8"}, {}, false},
    {"nothing accepted", {}, 16000, 1, 1, 8000, 1,
     {"16000/16", "16000/8", "8000/16", "8000/8"}, {}, true},
};

// Mono output falls back from 16 to 8 bits like input, but stereo tries only 16 bits, so a device
// taking only 8-bit stereo fails with 8,000 Hz and 16 bits.
const Negotiation kOutputCases[] = {
    {"16-bit mono", sim::everyMonoFormat(), 48000, 1, 1, 48000, 1, {"48000/16"}, {}, false},
    {"mono falls back to 8 bits", {{24000, 8}}, 32000, 1, 1, 24000, 0,
     {"32000/16", "32000/8", "24000/16", "24000/8"}, {}, false},
    {"stereo never tries 8 bits", {{16000, 8, 2}}, 16000, 1, 2, 8000, 1, {"16000/16", "8000/16"},
     {}, true},
    {"stereo 16-bit accepted", {{16000, 16, 2}}, 16000, 1, 2, 16000, 1, {"16000/16"}, {}, false},
};

}  // namespace

// The virtual device sits at id 0 and the microphone at 1, so every query must go to id 1 as a
// format query without a callback.
TEST_F(WaveDevicesTest, CaptureNegotiationTable) {
  for (const Negotiation& c : kInputCases) {
    SCOPED_TRACE(c.name);
    devices().reset();
    devices().setInputDevices({{kVirtualIn, sim::everyMonoFormat()}, {kMic, c.accepted}});
    log.clear();
    int32_t rate = c.rate;
    uint8_t sixteenBit = c.sixteenBit;
    wave->checkAndAdjustNewInFormat(rate, sixteenBit);
    EXPECT_EQ(rate, c.expectedRate);
    EXPECT_EQ(sixteenBit, c.expectedSixteenBit);
    EXPECT_EQ(queried(devices().queries(true)), c.expectedQueries);
    for (const sim::WaveOpenRecord& q : devices().queries(true)) {
      EXPECT_EQ(q.deviceId, 1u);
      EXPECT_EQ(q.flags, static_cast<DWORD>(WAVE_FORMAT_QUERY));
      EXPECT_EQ(q.callback, 0u);
    }
    EXPECT_EQ(messagesOf("WARNING", "WaveLib::checkAndAdjustNewInFormat"), c.warnings);
    EXPECT_EQ(messagesOf("ERROR", "WaveLib::checkAndAdjustNewInFormat"),
              c.fails ? std::vector<std::string>{"error can't find wave in and a matching format"}
                      : std::vector<std::string>{});
    // The record holds the last format tried.
    EXPECT_EQ(rateBits(wave->waveInFormat), c.expectedQueries.back());
    EXPECT_EQ(wave->waveInFormat.nChannels, 1);
    EXPECT_EQ(wave->waveInFormat.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wave->waveInFormat.nBlockAlign, wave->waveInFormat.wBitsPerSample / 8);
    EXPECT_EQ(wave->waveInFormat.nAvgBytesPerSec,
              wave->waveInFormat.nSamplesPerSec * wave->waveInFormat.nBlockAlign);
  }
}

TEST_F(WaveDevicesTest, PlaybackNegotiationTable) {
  // Stereo is tried only during sample playback, so this flag must be set before any stereo case
  // runs.
  wave->samplePlayback = 1;  // stereo formats come only from sample playback
  for (const Negotiation& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    devices().reset();
    devices().setOutputDevices({{kSpeaker, c.accepted}, {kVirtualOut, sim::everyMonoFormat()}});
    // The channel count of the driver's speaker format is the one negotiated; the rate and bits
    // come from the case.
    wave->driverSpeakerFormat = sim::pcmFormat(16000, 16, static_cast<WORD>(c.channels));
    log.clear();
    int32_t rate = c.rate;
    uint8_t sixteenBit = c.sixteenBit;
    wave->checkAndAdjustNewOutFormat(rate, sixteenBit);
    EXPECT_EQ(rate, c.expectedRate);
    EXPECT_EQ(sixteenBit, c.expectedSixteenBit);
    EXPECT_EQ(queried(devices().queries(false)), c.expectedQueries);
    EXPECT_EQ(messagesOf("ERROR", "WaveLib::checkAndAdjustNewOutFormat"),
              c.fails ? std::vector<std::string>{"error can't find wave out and a matching format"}
                      : std::vector<std::string>{});
    EXPECT_EQ(wave->waveOutFormat.nChannels, c.channels);
    // nBlockAlign covers one sample frame, all channels: 16-bit stereo gives 4.
    EXPECT_EQ(wave->waveOutFormat.nBlockAlign, c.channels * wave->waveOutFormat.wBitsPerSample / 8);
  }
}

TEST_F(WaveDevicesTest, ConfiguredNameMustMatchExactly) {
  devices().setInputDevices({{"microphone (usb audio)", sim::everyMonoFormat()},
                             {"Microphone (USB Audio) 2", sim::everyMonoFormat()}});
  int32_t rate = 32000;
  uint8_t sixteenBit = 1;
  wave->checkAndAdjustNewInFormat(rate, sixteenBit);
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(sixteenBit, 1);
  EXPECT_TRUE(devices().queries(true).empty());
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::checkAndAdjustNewInFormat"),
            std::vector<std::string>{"error can't find wave in and a matching format"});
}

// The cases show capacity as rate times bytes per sample, whatever the channel count, made even
// and capped: 44,100 16-bit stereo gives 88,200, 11,025 8-bit gives 11,024, and 120,000 16-bit
// gives 192,000, not 240,000.
TEST_F(WaveDevicesTest, PlaybackRecordSetsTheSpeakerRingCapacity) {
  const struct {
    int32_t rate;
    uint8_t sixteenBit;
    int32_t channels;
    int32_t capacity;
  } cases[] = {{48000, 1, 1, 96000}, {64000, 1, 1, 128000}, {8000, 0, 1, 8000},
               {44100, 1, 2, 88200}, {11025, 0, 1, 11024}, {120000, 1, 1, 192000}};
  wave->samplePlayback = 1;
  for (const auto& c : cases) {
    wave->fillOutWaveHeader(c.rate, c.sixteenBit, c.channels);
    EXPECT_EQ(wave->speakerRingCapacity, c.capacity) << c.rate;
    // Unlike the capacity, the byte rate counts channels: 44,100 16-bit stereo gives 176,400.
    EXPECT_EQ(wave->waveOutFormat.nAvgBytesPerSec,
              static_cast<DWORD>(c.rate * c.channels * (c.sixteenBit ? 2 : 1)));
  }
  EXPECT_TRUE(log.entries().empty());

  // Outside sample playback a stereo record is logged, and filled all the same.
  wave->samplePlayback = 0;
  // Outside sample playback a stereo request is logged as an error, yet the record is still
  // written as stereo.
  wave->fillOutWaveHeader(16000, 1, 2);
  EXPECT_EQ(wave->waveOutFormat.nChannels, 2);
  EXPECT_EQ(messagesOf("ERROR", "WaveLib::fillOutWaveHeader"),
            std::vector<std::string>{"Got invalid combination - driver is not allowed to work in stereo "});
}

TEST_F(WaveDevicesTest, CaptureDeviceOpensWithThreadCallbackToTheInputThread) {
  MSG message;
  // PM_NOREMOVE on an empty queue makes Windows create this thread's message queue, so the
  // device's MM_WIM_OPEN post has somewhere to land.
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // this thread gets a message queue
  SimulatedWaveDevice busy{kMic, sim::everyMonoFormat()};
  busy.failOpen = true;
  // A refusing device bearing the microphone's name comes first and the virtual device second, so
  // the open that succeeds is the third entry, id 2.
  devices().setInputDevices({busy, {kVirtualIn, sim::everyMonoFormat()}, {kMic, sim::everyMonoFormat()}});
  wave->inputThreadId = GetCurrentThreadId();
  wave->fillInWaveHeader(16000, 1);

  ASSERT_TRUE(wave->openWaveForInput());
  EXPECT_NE(wave->waveIn, nullptr);
  const std::vector<sim::WaveOpenRecord> opens = devices().opens(true);
  // Two opens only: the virtual device at id 1 is never tried.
  ASSERT_EQ(opens.size(), 2u);  // the busy device of the same name first, then the next
  EXPECT_EQ(opens[1].deviceId, 2u);
  EXPECT_EQ(opens[1].flags, static_cast<DWORD>(CALLBACK_THREAD | WAVE_FORMAT_DIRECT));
  EXPECT_EQ(opens[1].callback, static_cast<DWORD_PTR>(GetCurrentThreadId()));
  EXPECT_EQ(opens[1].format.nSamplesPerSec, 16000u);
  // The message proves the thread callback went to inputThreadId and carries the opened handle in
  // wParam.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, MM_WIM_OPEN, MM_WIM_OPEN, PM_REMOVE));
  EXPECT_EQ(reinterpret_cast<HWAVEIN>(message.wParam), wave->waveIn);
  EXPECT_TRUE(log.entries().empty());
}

// Playback is opened with WAVE_FORMAT_DIRECT alone and callback 0, so nothing is posted on open.
TEST_F(WaveDevicesTest, PlaybackDeviceOpensDirectWithoutCallback) {
  devices().setOutputDevices({{kSpeaker, {{48000, 16}}}});
  wave->fillOutWaveHeader(48000, 1, 1);
  ASSERT_TRUE(wave->openWaveForOutput());
  EXPECT_NE(wave->waveOut, nullptr);
  const std::vector<sim::WaveOpenRecord> opens = devices().opens(false);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].flags, static_cast<DWORD>(WAVE_FORMAT_DIRECT));
  EXPECT_EQ(opens[0].callback, 0u);
}

TEST_F(WaveDevicesTest, FailedOpensLeaveTheHandleClosedAndAreLogged) {
  devices().setInputDevices({{kMic, {{8000, 8}}}});
  // No output device matches the configured speaker name, and the microphone accepts only 8,000 Hz
  // 8-bit, so both opens fail.
  devices().setOutputDevices({{"Other speakers", sim::everyMonoFormat()}});
  wave->fillInWaveHeader(16000, 1);  // a format the microphone refuses
  wave->fillOutWaveHeader(16000, 1, 1);
  EXPECT_FALSE(wave->openWaveForInput());
  EXPECT_FALSE(wave->openWaveForOutput());
  EXPECT_EQ(wave->waveIn, nullptr);
  EXPECT_EQ(wave->waveOut, nullptr);
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"ERROR in WaveLib::openWaveForInput, error in creating wave in",
                                      "ERROR in WaveLib::openWaveForOutput, error in creating wave out"}));
}

// The main thread copies the list in a tight loop while another thread keeps rebuilding it from
// alternating tables.
TEST_F(WaveDevicesTest, ReadersNeverSeeAHalfBuiltList) {
  // One table of three devices, one of seven: a copy is always one of the two, whole.
  const std::vector<SimulatedWaveDevice> three = {{"A0", {}}, {"A1", {}}, {"A2", {}}};
  std::vector<SimulatedWaveDevice> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({numbered("B", i), {}});
  devices().setInputDevices(three);
  // The list is built once before the race so that the first copy already finds a whole table.
  wave->fillPotentialWaveInDevices();

  std::atomic<bool> done{false};
  std::thread rebuilder([&] {
    for (int i = 0; i < 300; ++i) {
      // Even passes install seven devices and odd passes three, so every rebuild changes both the
      // count and the first letter of each name.
      devices().setInputDevices(i % 2 ? three : seven);
      wave->fillPotentialWaveInDevices();
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    WaveDeviceList copy{};
    wave->copyWaveInDevices(&copy);
    // The count picks the family each name must start with; any other count, or a name from the
    // other table, counts as torn.
    const char family = copy.count == 3 ? 'A' : 'B';
    if (copy.count != 3 && copy.count != 7) ++torn;
    for (uint32_t i = 0; i < copy.count; ++i) {
      if (copy.entries[i].name[0] != family) ++torn;
    }
  }
  rebuilder.join();
  EXPECT_EQ(torn, 0);
}
