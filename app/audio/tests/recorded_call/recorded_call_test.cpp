// Whole simulated calls recorded by the real call recorder, then handed by the recording scanner
// to the converter's stand-in: the files of each call and what the converter is started with.
#include "app/audio/tests/windows/audio_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/audio/recording.h"
#include "app/audio/recording_handoff.h"
#include "app/audio/tests/command_line_words.h"
#include "testsupport/audio/main_window_thread.h"
#include "testsupport/audio/simulated_call.h"
#include "testsupport/signals.h"

namespace fs = std::filesystem;
using namespace signals;

namespace {

std::vector<uint8_t> contentOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Where `run` stands in `whole` as one unbroken stretch, or -1.
long stretchAt(const std::vector<int16_t>& whole, const std::vector<int16_t>& run) {
  if (run.empty() || run.size() > whole.size()) return -1;
  for (size_t at = 0; at + run.size() <= whole.size(); ++at) {
    if (std::equal(run.begin(), run.end(), whole.begin() + static_cast<long>(at))) return static_cast<long>(at);
  }
  return -1;
}

// The samples without the runs of zeros, each a whole number of 10 ms blocks long, that the
// recorder inserts to keep a file in step with the clock.
std::vector<int16_t> withoutSilenceBlocks(const std::vector<int16_t>& samples, int32_t rate) {
  const size_t block = static_cast<size_t>(rate / 100);
  std::vector<int16_t> kept;
  for (size_t i = 0; i < samples.size();) {
    size_t zeros = 0;
    while (i + zeros < samples.size() && samples[i + zeros] == 0) ++zeros;
    if (zeros > 0) {
      kept.insert(kept.end(), zeros % block, 0);  // a sample of the audio may border the silence
      i += zeros;
    } else {
      kept.push_back(samples[i++]);
    }
  }
  return kept;
}

class RecordedCallTest : public AudioSideTest {
 protected:
  void SetUp() override {
    AudioSideTest::SetUp();
    recording.init();
    folder = log.root() / "recordings";
    fs::create_directories(folder);
    ConfigurationImage& configuration = guiInterface.configuration;
    std::snprintf(configuration.speakerNames[0], kTextBytes, "Anne");
    std::snprintf(configuration.recordingsFolder, kTextBytes, "%s", folder.string().c_str());
    std::snprintf(configuration.mp3EncoderPath, kTextBytes, "C:\\Tools\\enc.exe");
    std::snprintf(configuration.mp3StereoArguments, kTextBytes, "-b 128");
    std::snprintf(configuration.mp3MonoArguments, kTextBytes, "-b 64");
    configuration.wavStereo = 1;
    configuration.mp3Stereo = 1;
    configuration.mp3Mono = 1;
    configuration.wavMono = 0;
    guiInterface.currentSpeaker = 0;
    guiInterface.recordingEnabled = 1;
    fs::copy_file(CONVERTER_STANDIN, log.bin() / "Talvenor_Oru_BuildWaveMp.exe");
    SetEnvironmentVariableA("ORU_TEST_CONVERTER_LOG", (log.root() / "converter.log").string().c_str());
  }

  // One converter run per line: priority class, working folder, command line.
  std::vector<std::string> converterRuns() const {
    std::vector<std::string> runs;
    std::ifstream file(log.root() / "converter.log");
    for (std::string line; std::getline(file, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      runs.push_back(line);
    }
    return runs;
  }

  // The driver, the devices and the audio side afresh for the next call; the recorder keeps its
  // numbering.
  void freshAudioSide() {
    wave.reset();
    sim::simulatedDriver().reset();
    sim::simulatedWaveDevices().reset();
    wave = std::make_unique<WaveLib>();
  }

  fs::path folder;
};

}  // namespace

// Two calls of the speaker Anne, one at each recording quality, with the audio side unfiltered
// at 16,000 Hz: each call's ".mic" file holds what the other party heard and its ".spk" file
// what came from the far end, both as long as the call at the recording's rate, beside an empty
// marker. After the hang-ups the scanner hands both calls over, the 8 kHz one first: the
// converter runs hidden at idle priority in the recordings folder and receives exactly the
// call's folder, name, rate and the configured conversion settings.
TEST_F(RecordedCallTest, EachCallIsRecordedAtItsRateAndHandedToTheConverter) {
  MainWindowThread window;  // runs the recorder's delayed stop
  const int32_t rate = 16000;
  struct Case {
    uint8_t quality;
    int32_t recordingRate;
    const char* base;
  };
  const Case cases[] = {{1, 8000, "Anne_1"}, {0, 16000, "Anne_2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    guiInterface.configuration.recordingQuality = c.quality;
    recording.storeNewParameters();
    sim::CallSettings call;
    call.filtering = false;
    call.echoCancellation = false;
    call.noiseReduction = false;
    call.nearEnd.speech = sine(rate, 300, 6000, samplesFor(rate, 2500));
    call.voip.farEnd = sine(rate, 440, 5000, samplesFor(rate, 2500));
    call.lengthMilliseconds = 2000;
    const size_t droppedBefore = droppedFarEndBytes();
    const sim::CallOutcome outcome = sim::runCall(*wave, call);
    // The far end that waited in the driver while the speaker was starting is dropped, neither
    // played nor recorded.
    const double droppedSeconds = static_cast<double>(droppedFarEndBytes() - droppedBefore) / (rate * 2);
    ASSERT_TRUE(outcome.loopEnded);
    // The delayed stop closes the set half a second after capture stopped.
    const DWORD begin = GetTickCount();
    while (recording.fpMarker != nullptr && GetTickCount() - begin < 3000) Sleep(20);
    ASSERT_EQ(recording.fpMarker, nullptr);

    const fs::path base = folder / c.base;
    const std::string marker = std::string(c.base) + "." + std::to_string(c.recordingRate / 1000);
    ASSERT_TRUE(fs::exists(folder / marker));
    EXPECT_EQ(fs::file_size(folder / marker), 0u);
    const std::vector<int16_t> mic = sim::samplesOf(contentOf(base.string() + ".mic"));
    const std::vector<int16_t> spk = sim::samplesOf(contentOf(base.string() + ".spk"));
    const std::vector<int16_t> heard = sim::samplesOf(outcome.virtualMic);
    ASSERT_FALSE(outcome.virtualMicChunks.empty()) << "the virtual microphone got none of the call";
    const double lastFrameSeconds =
        (outcome.virtualMicChunks.back().arrivalMs - static_cast<double>(recording.startTime)) / 1000.0;
    const double micSeconds = static_cast<double>(mic.size()) / c.recordingRate;
    const double spkSeconds = static_cast<double>(spk.size()) / c.recordingRate;
    // What the other party heard from the recording's start on, at the recording's rate: sample
    // for sample at 16 kHz; at 8 kHz each sample is one of the two it stands for (or, at a block's
    // seam, the one before). The recording starts only once the device runs, so the frames the
    // input thread passed on before then (more of them on a busy machine) reached the virtual
    // microphone alone; from then on, to the end, nothing may be missing or added. Where the
    // audio came more than 200 ms late, the recorder has put silence first to keep the file in
    // step with the clock: the tone itself has no such runs of zeros.
    const std::vector<int16_t> recorded = withoutSilenceBlocks(mic, c.recordingRate);
    const size_t step = static_cast<size_t>(rate / c.recordingRate);
    ASSERT_LE(recorded.size() * step, heard.size()) << "the recording holds more than was heard";
    const size_t before = heard.size() - recorded.size() * step;
    std::printf("%s: .mic %.3f s, .spk %.3f s (far end dropped at the speaker's start %.3f s), virtual microphone %.3f s, of which %.1f ms before the recording; last frame at %.3f s\n",
                c.base, micSeconds, spkSeconds, droppedSeconds, static_cast<double>(heard.size()) / rate,
                before * 1000.0 / rate, lastFrameSeconds);
    EXPECT_LT(before * 1000.0 / rate, 300.0) << "the recording starts with capture";
    size_t differing = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
      const size_t at = before + i * step;
      bool found = false;
      for (size_t k = at > before && step > 1 ? at - 1 : at; k < at + step && k < heard.size(); ++k) {
        found = found || recorded[i] == heard[k];
      }
      differing += found ? 0 : 1;
    }
    EXPECT_EQ(differing, 0u);
    // Both directions as long as the call. Each file is kept within 200 ms of the clock at every
    // append: the ".mic" file up to the last frame that reached the virtual microphone (allowing
    // 100 ms between the two writes of a frame on a busy machine), the ".spk" file up to the
    // hang-up, less the far end dropped at the speaker's start. Audio that came late follows the silence put in for it, so a file may run ahead of
    // the clock by that silence, but its audio alone is no longer than the call.
    const double callSeconds = call.lengthMilliseconds / 1000.0;
    const std::vector<int16_t> farEnd = withoutSilenceBlocks(spk, c.recordingRate);
    EXPECT_GE(micSeconds, lastFrameSeconds - 0.3);
    EXPECT_GE(spkSeconds + droppedSeconds, callSeconds - 0.3);
    EXPECT_LE(static_cast<double>(recorded.size()) / c.recordingRate, callSeconds + 0.3);
    EXPECT_LE(static_cast<double>(farEnd.size()) / c.recordingRate, callSeconds + 0.3);
    if (c.recordingRate == rate) {
      EXPECT_GE(stretchAt(call.voip.farEnd, farEnd), 0) << "the far end, unbroken";
    }
    freshAudioSide();
  }

  // The scanner, as the tray program runs it for its whole life, on a clock 100 times as fast.
  sim::scaledClock().reset(100.0);
  const HANDLE scanner = CreateThread(nullptr, 0, lookForRecordingFilesThread, nullptr, 0, nullptr);
  ASSERT_NE(scanner, nullptr);
  CloseHandle(scanner);
  const DWORD begin = GetTickCount();
  while (converterRuns().size() < 2 && GetTickCount() - begin < 10000) Sleep(50);
  Sleep(1000);  // several passes more: a call handed over is not handed over again
  const std::vector<std::string> runs = converterRuns();
  ASSERT_EQ(runs.size(), 2u);
  const std::string folderText = folder.string() + "\\";
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.base);
    const size_t first = runs[i].find('|');
    const size_t second = runs[i].find('|', first + 1);
    EXPECT_EQ(runs[i].substr(0, first), std::to_string(IDLE_PRIORITY_CLASS));
    EXPECT_EQ(_stricmp(runs[i].substr(first + 1, second - first - 1).c_str(), folder.string().c_str()), 0)
        << runs[i];
    const std::string commandLine = runs[i].substr(second + 1);
    const std::string expected =
        buildWaveMpArguments(folderText, {c.base, c.recordingRate}, guiInterface.configuration);
    ASSERT_GE(commandLine.size(), expected.size());
    EXPECT_EQ(commandLine.substr(commandLine.size() - expected.size()), expected);
    const std::vector<std::string> received = {folderText, c.base, std::to_string(c.recordingRate), "1", "1", "1",
                                               "C:\\Tools\\enc.exe", "-b 128", "-b 64", "0"};
    EXPECT_EQ(argumentsOf(commandLine), received);
  }
}
