// Every user may create files and hard links in the recordings and log folders, and turn either
// folder into a link. A link another user planted under a name the converter or its encoder is
// about to write (the work file, the error log), or in place of the folder itself, is never
// written through: the outside files stay as they were.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/core/shared_folder_win32.h"
#include "testsupport/error_log_home.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unix_links/unix_links.h"
#include "tools/recording_converter/call_file_names.h"
#include "tools/recording_converter/mp3_encoder.h"
#include "tools/recording_converter/tests/support/converter_fixture.h"

namespace fs = std::filesystem;

namespace {

const char kOutside[] = "another user's file";

using ConverterPlantedLinksTest = ConverterFixture;

TEST_F(ConverterPlantedLinksTest, APlantedLinkIsNeverWrittenThrough) {
  const std::string encoder = standinEncoderProgram();
  const std::vector<std::string> converted = {
      "INFO in buidWaveMpMain, calling: " + encoder + " -h \"c_1.wav\" \"c_1.tmp\"",
      "INFO in buidWaveMpMain, calling: " + encoder + " -h -m m \"c_1.wav\" \"c_1.tmp\""};
  const std::set<std::string> outputs = {"c_1.wav", "c_1-mono.wav", "c_1.mp3", "c_1-mono.mp3"};
  const std::set<std::string> refused = {"c_1.mic", "c_1.spk", "c_1.8", "c_1.tmp"};
  struct Case {
    const char* what;
    fs::path planted;  // under the test's root; empty: the encoder plants "<call>.tmp" as it starts
    // The planter keeps the link open, sharing only writes: it can then be neither deleted nor
    // read, but still be opened for writing.
    bool held;
    unsigned long status;
    std::vector<std::string> log;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {"work file left before the start", fs::path("rec") / "c_1.tmp", false, 0, converted, outputs},
      {"work file held open", fs::path("rec") / "c_1.tmp", true, 1,
       {"ERROR in buidWaveMpMain, Can't open for writing c_1.tmp"}, refused},
      {"error log", fs::path("log") / "errLog", false, 0, converted, outputs},
      {"work file at the encoder's start", {}, false, 0, converted, outputs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(recordings())) fs::remove(entry.path());
    fs::remove(root() / "log" / "errLog");
    writeCall("c_1", {1, 2, 3, 4}, {5, 6, 7, 8});
    const fs::path outside = root() / "outside.txt";
    writeFile(outside, kOutside);
    std::vector<EnvironmentChange> changes;
    if (c.planted.empty()) {
      changes.push_back({"ORU_STANDIN_ENCODER_PLANT", outside.string()});
    } else {
      fs::create_hard_link(outside, root() / c.planted);
    }

    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.held) {
      holder = CreateFileA((root() / c.planted).string().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    const ChildRun run = runConverter(argumentsFor("c_1").list(), changes);
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    ASSERT_TRUE(run.ended);

    EXPECT_EQ(readFile(outside), kOutside);
    EXPECT_EQ(run.exitCode, c.status);
    EXPECT_EQ(recordingFiles(), c.files);
    EXPECT_EQ(logEntries(), c.log);
    EXPECT_EQ(nameCount(root() / "log" / "errLog"), 1u) << "the log is a file of its own";
    if (c.status == 0) {
      EXPECT_EQ(readFile(recordings() / "c_1.wav").substr(44), samplesAsText({1, 5, 2, 6, 3, 7, 4, 8}));
      EXPECT_EQ(readFile(recordings() / "c_1.mp3"), "stand-in mp3\noptions=-h\ninput=c_1.wav\nbytes=60\n");
      EXPECT_EQ(readFile(recordings() / "c_1-mono.mp3"),
                "stand-in mp3\noptions=-h -m m\ninput=c_1.wav\nbytes=60\n");
      EXPECT_EQ(nameCount(recordings() / "c_1.mp3"), 1u);
    }
    fs::remove(outside);
  }
}

// A link planted under the work file's name after the converter's start (which removes one left
// before), just as the encoder's step begins: the step creates its work file afresh in the link's
// place. In a whole run nothing pauses the converter between freeing the name and that creation,
// so the step runs in this process, with the link already in place. (The WAV steps take any file
// they can read under the name for another instance's: the held row above reaches theirs.)
TEST_F(ConverterPlantedLinksTest, TheEncoderStepDoesNotWriteThroughALinkPlantedAfterTheStart) {
  const ErrorLogHome log;  // takes the step's log lines
  writeFile(recordings() / "c_1.wav", "RIFF0000WAVE");
  const fs::path outside = root() / "outside.txt";
  writeFile(outside, kOutside);
  fs::create_hard_link(outside, recordings() / "c_1.tmp");
  CallFileNames names;
  ASSERT_TRUE(buildCallFileNames("c_1", 8000, &names));
  const SharedFolder folder = SharedFolder::open(recordingsFolder().c_str());
  ASSERT_TRUE(folder.isOpen());

  EXPECT_TRUE(encodeMp3(standinEncoderProgram().c_str(), "-h", recordingsFolder().c_str(), folder, names,
                        names.stereoMp3));
  EXPECT_EQ(readFile(outside), kOutside);
  EXPECT_EQ(nameCount(outside), 1u) << "the planted name is gone";
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{"c_1.wav", "c_1.mp3"}));
  EXPECT_EQ(readFile(recordings() / "c_1.mp3"),
            "stand-in mp3\noptions=-h\ninput=c_1.wav\nbytes=12\n");
}

// Another user's folder that a link may lead to: its files, each holding kOutside.
std::set<std::string> outsideFolder(const fs::path& folder, const std::set<std::string>& names) {
  fs::create_directories(folder);
  for (const std::string& name : names) std::ofstream(folder / name, std::ios::binary) << kOutside;
  return names;
}

// The names in folder whose content is still kOutside.
std::set<std::string> untouched(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (readFile(entry.path()) == kOutside) names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(ConverterPlantedLinksTest, ALinkedLogFolderIsNeverWritten) {
  const fs::path elsewhere = root() / "elsewhere";
  const std::set<std::string> outside = outsideFolder(elsewhere, {"errLog"});
  ASSERT_TRUE(linkFolderTo((root() / "log").string(), elsewhere.string()));
  writeCall("c_1", {1, 2, 3, 4}, {5, 6, 7, 8});

  const ChildRun run = runConverter(argumentsFor("c_1").list());
  ASSERT_TRUE(removeFolderLink((root() / "log").string()));
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(untouched(elsewhere), outside) << "the converter's lines went into another user's log";
  EXPECT_EQ(run.exitCode, 0u) << "the lines are lost, the call is converted";
  EXPECT_EQ(recordingFiles(), (std::set<std::string>{"c_1.wav", "c_1-mono.wav", "c_1.mp3", "c_1-mono.mp3"}));
}

// The recordings folder turned into a link to another user's folder holding a call of the same
// name, its converter's lock and an earlier MP3: before the converter starts, or while its encoder
// runs (the stand-in puts the link in place as it ends). Nothing in that folder is written,
// renamed or removed; the converter's own call is left for another run or converted in place.
TEST_F(ConverterPlantedLinksTest, ALinkedRecordingsFolderIsNeverWorkedThrough) {
  const std::set<std::string> raw = {"c_1.mic", "c_1.spk", "c_1.8"};
  struct Case {
    const char* what;
    bool whileEncoding;
  };
  // The first link keeps the folder as "rec.away", the second as "rec.away2".
  const Case cases[] = {{"before the start", false}, {"while the encoder runs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path elsewhere = root() / (c.whileEncoding ? "elsewhere2" : "elsewhere1");
    const std::set<std::string> outside =
        outsideFolder(elsewhere, {"c_1.mic", "c_1.spk", "c_1.8", "c_1.mp3", "buildwavemp-lock"});
    fs::remove(root() / "log" / "errLog");
    writeCall("c_1", {1, 2, 3, 4}, {5, 6, 7, 8});
    ConverterArguments args = argumentsFor("c_1");
    // The encoder, an outside program, finds its folder by name: a second one would meet the link.
    args.mp3Mono = "0";
    std::vector<EnvironmentChange> changes;
    if (c.whileEncoding) {
      changes.push_back({"ORU_STANDIN_ENCODER_SWAP", elsewhere.string()});
    } else {
      ASSERT_TRUE(linkFolderTo(recordings().string(), elsewhere.string()));
    }

    const ChildRun run = runConverter(args.list(), changes);
    ASSERT_TRUE(removeFolderLink(recordings().string()));
    fs::create_directories(recordings());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(untouched(elsewhere), outside);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 5) << "nothing added";
    if (!c.whileEncoding) {
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(logEntries(), (std::vector<std::string>{"ERROR in buidWaveMpMain, can not open " +
                                                        recordingsFolder()}));
      std::set<std::string> left;
      for (const auto& entry : fs::directory_iterator(root() / "rec.away")) left.insert(entry.path().filename().string());
      EXPECT_EQ(left, raw) << "the call waits for another run";
    }
  }
}

}  // namespace
