#include "tools/recording_converter/tests/support/converter_fixture.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string converterProgram() { return windowsPath(ORU_CONVERTER_EXE); }
std::string standinEncoderProgram() { return windowsPath(ORU_STANDIN_ENCODER_EXE); }
std::string guardProbeProgram() { return windowsPath(ORU_GUARD_PROBE_EXE); }

std::vector<std::string> ConverterArguments::list() const {
  // This is the converter's positional order. All ten arguments are passed even when empty, so an
  // mp3Stereo of "" still takes its place.
  return {folder, baseName, rate, wavStereo, mp3Stereo, mp3Mono, encoder, stereoOptions, monoOptions, wavMono};
}

// Each sample is written low byte first: -2 becomes 0xfe 0xff.
std::string samplesAsText(const std::vector<int16_t>& samples) {
  std::string bytes;
  for (int16_t s : samples) {
    bytes += static_cast<char>(s & 0xff);
    bytes += static_cast<char>((s >> 8) & 0xff);
  }
  return bytes;
}

ConverterFixture::ConverterFixture() {
  fs::create_directories(root() / "bin");
  fs::create_directories(root() / "log");
  fs::create_directories(recordings());
}

// Both folders end in a backslash, the form that argumentsFor passes as the folder argument.
std::string ConverterFixture::binFolder() const { return (root() / "bin").string() + "\\"; }
std::string ConverterFixture::recordingsFolder() const { return recordings().string() + "\\"; }

void ConverterFixture::writeFile(const fs::path& file, const std::string& content) const {
  std::ofstream(file, std::ios::binary) << content;
}

void ConverterFixture::writeCall(const std::string& baseName, const std::vector<int16_t>& mic,
                                 const std::vector<int16_t>& spk, const std::string& marker) const {
  writeFile(recordings() / (baseName + ".mic"), samplesAsText(mic));
  writeFile(recordings() / (baseName + ".spk"), samplesAsText(spk));
  // An empty file named with the call's marker extension, such as ".16", is written next to the
  // two raw files.
  writeFile(recordings() / (baseName + marker), "");
}

ConverterArguments ConverterFixture::argumentsFor(const std::string& baseName) const {
  ConverterArguments args;
  args.folder = recordingsFolder();
  args.baseName = baseName;
  return args;
}

ChildRun ConverterFixture::runConverter(const std::vector<std::string>& args,
                                        const std::vector<EnvironmentChange>& changes) const {
  std::vector<EnvironmentChange> environment = {
      {"TALVENOR_BIN", binFolder()},
      {"ORU_STANDIN_ENCODER_LOG", (root() / "encoder.log").string()},
      {"ORU_STANDIN_ENCODER_MODE", std::nullopt},
  };
  environment.insert(environment.end(), changes.begin(), changes.end());
  return runChild(converterProgram(), args, recordings().string(), environment);
}

std::vector<std::string> ConverterFixture::logEntries() const {
  std::istringstream in(readFile(root() / "log" / "errLog"));
  std::vector<std::string> entries;
  for (std::string line; std::getline(in, line);) {
    // Strips the \r of CRLF line ends and skips blank lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // "MM/DD/YY HH:MM:SS " comes first.
    entries.push_back(line.size() > 18 ? line.substr(18) : line);
  }
  return entries;
}

std::vector<std::string> ConverterFixture::encoderRecord() const {
  std::istringstream in(readFile(root() / "encoder.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> ConverterFixture::recordingFiles() const {
  std::set<std::string> names;
  // Only bare file names are collected, including lock files and any other entry in the folder.
  for (const auto& entry : fs::directory_iterator(recordings())) names.insert(entry.path().filename().string());
  return names;
}
