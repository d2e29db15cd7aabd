// A bin folder, a log folder and a recordings folder for end-to-end runs of the converter
// under Wine, with the stand-in MP3 encoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "tools/recording_converter/tests/support/child_process.h"

// The helper programs of the build, as Windows paths.
std::string converterProgram();
std::string standinEncoderProgram();
std::string guardProbeProgram();

// The converter's ten arguments; the defaults ask for every output.
struct ConverterArguments {
  std::string folder;
  std::string baseName;
  std::string rate = "8000";
  std::string wavStereo = "1";
  std::string mp3Stereo = "1";
  std::string mp3Mono = "1";
  std::string encoder = standinEncoderProgram();
  std::string stereoOptions = "-h";
  std::string monoOptions = "-h -m m";
  std::string wavMono = "1";

  std::vector<std::string> list() const;
};

class ConverterFixture : public ::testing::Test {
 protected:
  ConverterFixture();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path recordings() const { return root() / "rec"; }
  // "<root>\bin\", the value of TALVENOR_BIN.
  std::string binFolder() const;
  // "<root>\rec\", the converter's first argument.
  std::string recordingsFolder() const;

  void writeFile(const std::filesystem::path& file, const std::string& content) const;
  // The call's raw files of the given samples and its rate marker ("<base>.8" or "<base>.16").
  void writeCall(const std::string& baseName, const std::vector<int16_t>& mic,
                 const std::vector<int16_t>& spk, const std::string& marker = ".8") const;
  ConverterArguments argumentsFor(const std::string& baseName) const;

  // Runs the converter in the recordings folder with TALVENOR_BIN and the stand-in's log set,
  // then the given changes.
  ChildRun runConverter(const std::vector<std::string>& args,
                        const std::vector<EnvironmentChange>& changes = {}) const;

  // The error log's lines without their time stamps; the empty lines are left out.
  std::vector<std::string> logEntries() const;
  // The stand-in encoder's record: a "folder=" and an "args=" line per run.
  std::vector<std::string> encoderRecord() const;
  // The names of the files in the recordings folder.
  std::set<std::string> recordingFiles() const;

 private:
  TempDir dir_;
};

std::string samplesAsText(const std::vector<int16_t>& samples);
