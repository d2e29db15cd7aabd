// The tray program's writers in the folders that every user of the machine may change ("log",
// "audio", "recordings"): a hard link that another user left under the name a writer is about to
// write is replaced by the writer's own file, and the file it points to stays as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/audio/recording.h"
#include "app/audio/wave_lib.h"
#include "app/controller/gui_interface.h"
#include "engine/core/glob.h"
#include "testsupport/audio/scaled_clock.h"
#include "testsupport/error_log_home.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unix_links/unix_links.h"

namespace fs = std::filesystem;

namespace {

// The slot of this program's import table through which its code calls `function`.
ULONG_PTR* importSlot(const char* function) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       module->Name != 0; ++module) {
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

// The recorder looks whether the names of a call number are free before it creates its files,
// so a link is met only when another user plants it between that look and the create. While
// this object lives, the program's GetFileAttributesA reports the given names absent: the look
// sees what it would have seen just before the planting.
class HiddenFromTheLook {
 public:
  explicit HiddenFromTheLook(std::vector<std::string> names)
      : slot_(importSlot("GetFileAttributesA")) {
    if (slot_ == nullptr) {
      ADD_FAILURE() << "no import of GetFileAttributesA";
      return;
    }
    hidden_ = std::move(names);
    original_ = reinterpret_cast<Attributes>(*slot_);
    patch(reinterpret_cast<ULONG_PTR>(&attributesOfVisible));
  }
  ~HiddenFromTheLook() {
    if (slot_ != nullptr) patch(reinterpret_cast<ULONG_PTR>(original_));
    hidden_.clear();
  }
  HiddenFromTheLook(const HiddenFromTheLook&) = delete;
  HiddenFromTheLook& operator=(const HiddenFromTheLook&) = delete;

 private:
  using Attributes = DWORD(WINAPI*)(LPCSTR);

  static DWORD WINAPI attributesOfVisible(LPCSTR path) {
    for (const std::string& name : hidden_) {
      if (_stricmp(name.c_str(), path) == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
      }
    }
    return original_(path);
  }

  void patch(ULONG_PTR function) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    *slot_ = function;
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
  }

  static inline std::vector<std::string> hidden_;
  static inline Attributes original_ = nullptr;
  ULONG_PTR* slot_;
};

std::string le32(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// A name a writer is about to write, and what its own file must then hold.
struct Target {
  std::string name;  // under the installation's folder (the bin folder's parent)
  ::testing::Matcher<const std::string&> content;
};

struct Writer {
  const char* what;
  std::vector<Target> targets;
  std::function<void(const fs::path& root)> write;
};

const std::string kMic = "mic side";
const std::string kSpk = "far side";
const std::string kPart = "part one";
const std::string kProfile = "profile";

void recordACall(const fs::path& root) {
  const std::string folder = (root / "recordings").string();
  ConfigurationImage& configuration = guiInterface.configuration;
  std::snprintf(configuration.recordingsFolder, sizeof configuration.recordingsFolder, "%s",
                folder.c_str());
  std::snprintf(configuration.speakerNames[1], sizeof configuration.speakerNames[1], "Anne");
  configuration.recordingQuality = 0;  // 16,000 Hz: the marker is "Anne_1.16"
  guiInterface.currentSpeaker = 1;
  sim::scaledClock().reset();
  sim::scaledClock().holdTime();  // no time passes, so no silence is inserted
  recording.init();
  recording.storeNewParameters();
  {
    const HiddenFromTheLook planted(
        {folder + "\\Anne_1.mic", folder + "\\Anne_1.spk", folder + "\\Anne_1.16"});
    ASSERT_TRUE(recording.start());
  }
  recording.writeMicData(bytesOf(kMic), static_cast<int32_t>(kMic.size()));
  recording.writeSpkData(bytesOf(kSpk), static_cast<int32_t>(kSpk.size()));
  recording.executeDelayedStop();
  for (HANDLE mutex : {recording.paramsMutex, recording.micMutex, recording.spkMutex}) {
    CloseHandle(mutex);
  }
}

void recordARegistrationPart(const fs::path& root) {
  ASSERT_TRUE(waveLib.openWaveSampleForWriting((root / "audio" / "Maria-1").string().c_str()));
  DWORD written = 0;
  EXPECT_TRUE(waveLib.checkAndWriteFile(waveLib.partFile, bytesOf(kPart),
                                        static_cast<DWORD>(kPart.size()), &written));
  CloseHandle(waveLib.partFile);
  waveLib.partFile = nullptr;
}

void writeASpeakerProfile(const fs::path&) {
  guiInterface.speakerProfileSize = static_cast<uint32_t>(kProfile.size());
  guiInterface.speakerProfileData = static_cast<uint8_t*>(std::malloc(kProfile.size()));
  std::memcpy(guiInterface.speakerProfileData, kProfile.data(), kProfile.size());
  EXPECT_TRUE(guiInterface.writeSpeaker("Maria"));
  std::free(guiInterface.speakerProfileData);
  guiInterface.speakerProfileData = nullptr;
}

void logALine(const fs::path&) { logLine(LogLevel::Error, "SharedFolderWritersTest", "a line"); }

}  // namespace

TEST(SharedFolderWritersTest, ALinkUnderTheNameIsReplacedAndItsFileLeftAsItWas) {
  using ::testing::Eq;
  const Writer writers[] = {
      {"the call recorder's files and marker",
       {{"recordings/Anne_1.mic", Eq(kMic)},
        {"recordings/Anne_1.spk", Eq(kSpk)},
        {"recordings/Anne_1.16", Eq("")}},
       recordACall},
      {"a registration part", {{"audio/Maria-1", Eq(kPart)}}, recordARegistrationPart},
      {"a speaker's profile", {{"audio/Maria", Eq(le32(7) + kProfile)}}, writeASpeakerProfile},
      // The log's own line alone, after its time stamp.
      {"the error log",
       {{"log/errLog", ::testing::MatchesRegex(
                           R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d ERROR in SharedFolderWritersTest, )"
                           R"(a line\r\n)")}},
       logALine},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.what);
    const ErrorLogHome home;
    const fs::path root = home.root();
    fs::create_directories(root / "audio");
    fs::create_directories(root / "recordings");
    std::vector<std::pair<fs::path, std::string>> outside;
    for (const Target& target : writer.targets) {
      // Another user's file elsewhere, which a write through the link would change.
      const fs::path file = root / ("outside " + fs::path(target.name).filename().string());
      const std::string content = "another user's " + target.name;
      std::ofstream(file, std::ios::binary) << content;
      fs::create_hard_link(file, root / target.name);
      outside.emplace_back(file, content);
    }

    writer.write(root);

    for (size_t i = 0; i < writer.targets.size(); ++i) {
      const Target& target = writer.targets[i];
      SCOPED_TRACE(target.name);
      EXPECT_EQ(readFile(outside[i].first), outside[i].second);
      EXPECT_EQ(nameCount(outside[i].first), 1u);
      EXPECT_EQ(nameCount(root / target.name), 1u);
      EXPECT_THAT(readFile(root / target.name), target.content);
    }
  }
}

// Any user may empty the recordings folder and turn it into a link just as the recorder opens it
// for a call's files (after its look for a free call number): the start then enters neither the
// link nor its target, and says why.
TEST(SharedFolderWritersTest, ARecordingsFolderTurnedIntoALinkAtTheStartIsNotEntered) {
  const ErrorLogHome home;
  const fs::path folder = home.root() / "recordings";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  std::ofstream(outside / "Anne_1.mic") << "another user's file";
  ConfigurationImage& configuration = guiInterface.configuration;
  std::snprintf(configuration.recordingsFolder, sizeof configuration.recordingsFolder, "%s",
                folder.string().c_str());
  std::snprintf(configuration.speakerNames[1], sizeof configuration.speakerNames[1], "Anne");
  configuration.recordingQuality = 0;
  guiInterface.currentSpeaker = 1;
  recording.init();
  recording.storeNewParameters();
  {
    const std::string names = folder.string() + "\\Anne_1.";
    const HiddenFromTheLook look({names + "mic", names + "spk", names + "wav", names + "mp3",
                                  folder.string() + "\\Anne_1-mono.mp3", names + "tmp", names + "16",
                                  folder.string() + "\\Anne_1-mono.wav"});
    // Held at the start's first open in the folder until the link is in place.
    const FolderSwap swap(folder.string(), outside.string(), SwapTrigger::OpenHeld);
    ASSERT_TRUE(swap.started());
    EXPECT_FALSE(recording.start());
    EXPECT_TRUE(swap.swapped(5000));
  }
  recording.executeDelayedStop();
  for (HANDLE mutex : {recording.paramsMutex, recording.micMutex, recording.spkMutex}) CloseHandle(mutex);
  ASSERT_TRUE(removeFolderLink(folder.string()));
  EXPECT_EQ(readFile(outside / "Anne_1.mic"), "another user's file");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
  EXPECT_TRUE(fs::is_empty(home.root() / "recordings.away"));
  EXPECT_TRUE(home.has("ERROR in Recording::start, Recording folder is a link - not entered: " + folder.string()))
      << ::testing::PrintToString(home.entries());
}

