// Talvenor_Oru_RegisterFromWav started as a program: its usage line, its failures with their
// messages and status, and the registration file it writes from voice A.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/separation/6_profile/speaker_profile.h"
#include "testsupport/sample_voice.h"
#include "testsupport/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

// Thirty seconds of voice A: enough for a profile, and quicker to build than the whole recording.
constexpr size_t kEnoughSamples = 48000 * 30;

struct BuilderRun {
  int status = -1;
  std::string errors;  // what the program wrote to its standard error stream
};

std::string quoted(const std::string& s) {
  std::string q(1, '"');
  q += s;
  q += '"';
  return q;
}

#ifdef _WIN32
// Starts the builder itself rather than through cmd: every process start under Wine can fail
// (rarely, under load), and cmd would add a second start and report the failure of the first as
// a program it cannot find (status 9009). A failed start is reported as such here.
BuilderRun runBuilder(const TempDir& dir, const std::vector<std::string>& args) {
  const fs::path errorsPath = dir.path() / "errors.txt";
  std::string command = quoted(programPath(ORU_PROFILE_BUILDER_EXE));
  for (const std::string& a : args) {
    command += ' ';
    command += quoted(a);
  }
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE errors = CreateFileA(errorsPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  BuilderRun run;
  if (errors == INVALID_HANDLE_VALUE) {
    run.errors = "the test could not create " + errorsPath.string();
    return run;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = errors;
  PROCESS_INFORMATION process = {};
  const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  const DWORD startError = GetLastError();
  CloseHandle(errors);
  if (!started) {
    run.errors = "the builder did not start, error " + std::to_string(startError);
    return run;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  run.status = static_cast<int>(code);
  // The standard error stream is a text stream: each line ends in CR LF there.
  for (char c : readFile(errorsPath)) {
    if (c != '\r') run.errors += c;
  }
  return run;
}
#else
// Starts the builder with args through the shell, its standard error stream into a file of dir;
// prefix comes before the program on the command line (the shell's set-up).
BuilderRun runBuilder(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& prefix = "") {
  const fs::path errors = dir.path() / "errors.txt";
  std::string command = prefix + quoted(programPath(ORU_PROFILE_BUILDER_EXE));
  for (const std::string& a : args) {
    command += ' ';
    command += quoted(a);
  }
  command += " 2>";
  command += quoted(errors.string());
  const int raw = std::system(command.c_str());
  BuilderRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.errors = readFile(errors);
  return run;
}
#endif

// A WAV of the given rate holding the first count samples of voice A.
std::string partOfVoiceA(const TempDir& dir, uint32_t rate, size_t samples) {
  const std::string whole = readFile(sampleVoicePath('a'));
  std::string bytes = whole.substr(0, 44 + samples * 2);
  for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(rate >> (8 * i));
  const fs::path path = dir.path() / ("voice_" + std::to_string(rate) + ".wav");
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path.string();
}

}  // namespace

TEST(BuilderProgram, UsageWithOneOrThreeArguments) {
  TempDir dir;
  const std::string usage = "Usage: " + programPath(ORU_PROFILE_BUILDER_EXE) +
                            "  <input-wav-file> <output-registration-file>\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.wav"}, std::vector<std::string>{"a.wav", "b", "c"}}) {
    const BuilderRun run = runBuilder(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, usage);
  }
}

TEST(BuilderProgram, RefusedInputsWriteNothing) {
  TempDir dir;
  const std::string out = (dir.path() / "profile").string();
  struct Case {
    const char* what;
    std::string input;
    std::string message;
  };
  const std::string tooShort = (dir.path() / "short.wav").string();
  std::FILE* f = std::fopen(tooShort.c_str(), "wb");
  std::fputs("RIFF", f);
  std::fclose(f);
  const std::string missing = (dir.path() / "missing.wav").string();
  const Case cases[] = {
      {"44,100 Hz", partOfVoiceA(dir, 44100, 48000), "sample rate is not a division of 8000\n"},
      {"rate 0", partOfVoiceA(dir, 0, 48000), "sample rate is not a division of 8000\n"},
      {"72,000 Hz", partOfVoiceA(dir, 72000, 48000), "sample rate is not a division of 8000\n"},
      {"no rate in the file", tooShort, "sample rate is not a division of 8000\n"},
      {"no input file", missing, "error opening registration file " + missing + "\n"},
      {"five seconds of speech", partOfVoiceA(dir, 48000, 48000 * 5),
       "error in registration (short voice sample ?)\n"},
  };
  for (const Case& c : cases) {
    const BuilderRun run = runBuilder(dir, {c.input, out});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.errors, c.message) << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
}

// Voice A's samples under a header that says stereo or 8-bit: read as 16-bit mono they would
// make a profile of noise.
TEST(BuilderProgram, WavThatIsNotMono16BitIsRefused) {
  TempDir dir;
  const std::string out = (dir.path() / "profile").string();
  const std::string whole = readFile(sampleVoicePath('a'));
  struct Case {
    const char* what;
    uint16_t channels, bits;
  };
  const Case cases[] = {{"stereo 16-bit", 2, 16}, {"mono 8-bit", 1, 8}, {"no channels", 0, 16}};
  for (const Case& c : cases) {
    std::string bytes = whole.substr(0, 44 + kEnoughSamples * 2);
    bytes[22] = static_cast<char>(c.channels);
    bytes[34] = static_cast<char>(c.bits);
    const fs::path input = dir.path() / "format.wav";
    std::FILE* f = std::fopen(input.string().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const BuilderRun run = runBuilder(dir, {input.string(), out});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.errors, "sample format is not mono 16 bit\n") << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
}

TEST(BuilderProgram, UnwritableOutput) {
  TempDir dir;
  const std::string out = (dir.path() / "no folder" / "profile").string();
  const BuilderRun run = runBuilder(dir, {partOfVoiceA(dir, 48000, kEnoughSamples), out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "error in opening file " + out + "\n");
}

#ifndef _WIN32
// A file-size limit stands in for a full disk: the write fails part-way.
TEST(BuilderProgram, AFailedWriteRemovesThePartialFile) {
  TempDir dir;
  const std::string out = (dir.path() / "profile").string();
  const BuilderRun run =
      runBuilder(dir, {partOfVoiceA(dir, 48000, kEnoughSamples), out}, "trap '' XFSZ; ulimit -f 64; ");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "error in writing file " + out + "\n");
  EXPECT_FALSE(fs::exists(out));
}
#endif

// The tray program has the profile written into the audio folder, where every user may create
// files and hard links: whatever stands under the output's name is replaced, never written through.
TEST(BuilderProgram, WhatStandsUnderTheOutputIsReplaced) {
  TempDir dir;
  const std::string input = partOfVoiceA(dir, 48000, kEnoughSamples);
  const std::string fresh = (dir.path() / "fresh").string();
  ASSERT_EQ(runBuilder(dir, {input, fresh}).status, 0);
  const std::string profile = readFile(fresh);
  ASSERT_GT(profile.size(), 4u);

  const fs::path outside = dir.path() / "outside.txt";
  struct Case {
    const char* what;
    void (*plant)(const fs::path& outside, const fs::path& out);
  };
  const Case cases[] = {
      {"an older profile", [](const fs::path&, const fs::path& out) {
         std::FILE* older = std::fopen(out.string().c_str(), "wb");
         std::fputs("an older profile", older);
         std::fclose(older);
       }},
      {"a hard link to another user's file",
       [](const fs::path& outsideFile, const fs::path& out) { fs::create_hard_link(outsideFile, out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path() / "profile";
    fs::remove(out);
    std::FILE* f = std::fopen(outside.string().c_str(), "wb");
    std::fputs("another user's file", f);
    std::fclose(f);
    c.plant(outside, out);

    const BuilderRun run = runBuilder(dir, {input, out.string()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(readFile(outside) == "another user's file") << "the profile was written into another file";
    EXPECT_TRUE(readFile(out) == profile) << "not the profile of the recording";
    EXPECT_EQ(nameCount(out), 1u);
  }
}

TEST(BuilderProgram, ProfileOfVoiceA) {
  TempDir dir;
  const std::string out = (dir.path() / "profile").string();
  const BuilderRun run = runBuilder(dir, {sampleVoicePath('a'), out});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::string file = readFile(out);
  ASSERT_GT(file.size(), 4u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const uint32_t size = static_cast<uint32_t>(readLe32(bytes));
  EXPECT_EQ(file.size(), 4u + size);
  EXPECT_EQ(bytes[4 + 2], 0) << "the reserved bytes are zero";
  EXPECT_EQ(bytes[4 + 3], 0);
  EXPECT_FALSE(checkProfile(reinterpret_cast<const SpeakerProfile*>(bytes + 4), size));
  // Three minutes of speech give spectral histograms, at most 300, and a ready list.
  const uint8_t* histograms = bytes + 4 + 12;
  EXPECT_EQ(histograms[0], 1);
  EXPECT_GE(readLe32(histograms + 4), 1);
  EXPECT_LE(readLe32(histograms + 4), 300);

  const std::string again = (dir.path() / "again").string();
  ASSERT_EQ(runBuilder(dir, {sampleVoicePath('a'), again}).status, 0);
  EXPECT_TRUE(readFile(again) == file) << "a second build of the same recording differs";

  // Kept for the comparison of the builds: the native build's profile must be this one.
  fs::copy_file(out, programPath(ORU_VOICE_A_PROFILE), fs::copy_options::overwrite_existing);
  if (std::string(ORU_VOICE_A_PROFILE) == ORU_NATIVE_VOICE_A_PROFILE) return;
  const std::string native = readFile(programPath(ORU_NATIVE_VOICE_A_PROFILE));
  if (native.empty()) GTEST_SKIP() << "no native build's profile of voice A to compare with";
  EXPECT_TRUE(native == file) << "the native build's profile of voice A differs";
}
