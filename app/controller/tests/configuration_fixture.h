// Shared by the configuration tests: a bin folder with its log folder beside it, the error log's
// lines, and byte helpers that build expected images independently of the record's struct.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/controller/configuration_file.h"
#include "app/controller/configuration_image.h"
#include "engine/core/glob.h"
#include "testsupport/temp_dir.h"

// Raw bytes of a file or record.
using Bytes = std::string;

inline void putI32(Bytes& bytes, size_t offset, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline int32_t getI32(const Bytes& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  return static_cast<int32_t>(v);
}

// The characters and their terminator; the bytes after it are left alone.
inline void putText(Bytes& bytes, size_t offset, const std::string& text) {
  bytes.replace(offset, text.size() + 1, text.c_str(), text.size() + 1);
}

inline Bytes bytesOf(const ConfigurationImage& image) {
  return Bytes(reinterpret_cast<const char*>(imageBytes(image)), kConfigurationImageBytes);
}

inline void loadBytes(ConfigurationImage& image, const Bytes& bytes) {
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kConfigurationImageBytes));
  std::memcpy(imageBytes(image), bytes.data(), bytes.size());
}

// A record whose every byte is a given value, as a failed read may leave it.
inline ConfigurationImage filledImage(unsigned char value) {
  ConfigurationImage image;
  std::memset(imageBytes(image), value, sizeof image);
  return image;
}

// A valid 5,884-byte file with every value in range. Padding, reserved bytes and the bytes after
// each text's terminator hold a pattern, so that any byte the code does not keep shows.
inline Bytes validFile() {
  Bytes bytes(kConfigurationImageBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  const int32_t head[] = {1, 3, 34, 1, 7, 47, 12345};
  for (int i = 0; i < 7; ++i) putI32(bytes, 4 * i, head[i]);
  bytes[28] = 1;
  const char* names[] = {"Anybody", "Alice", "Bob", "", ""};
  for (int i = 0; i < 5; ++i) putText(bytes, 29 + 255 * i, names[i]);
  putI32(bytes, 1304, 1);
  putI32(bytes, 1308, 2);
  bytes[1312] = 0;
  putI32(bytes, 1316, 3);
  putText(bytes, 1320, "Microphone (USB)");
  putText(bytes, 1575, "Speakers (USB)");
  putText(bytes, 1830, "C:\\Calls");
  const char flags[] = {0, 1, 1, 1, 0, 1, 1, 1, 1, 1};  // 2085 to 2094
  bytes.replace(2085, sizeof flags, flags, sizeof flags);
  putText(bytes, 2095, "C:\\Tools\\encoder.exe");
  putText(bytes, 2350, "-b 128");
  putText(bytes, 2605, "-b 64 -m m");
  putI32(bytes, 2860, 4);
  putI32(bytes, 5864, 12345);
  const char switches[] = {1, 1, 0, 1, 1, 0};  // 5868 to 5873
  bytes.replace(5868, sizeof switches, switches, sizeof switches);
  putI32(bytes, 5876, 2);
  putI32(bytes, 5880, 0);
  return bytes;
}

class ConfigurationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "log");
    const std::string home = binFolder();
    ASSERT_LT(home.size(), sizeof homeDirectory);
    std::strcpy(homeDirectory, home.c_str());
  }
  void TearDown() override { homeDirectory[0] = '\0'; }

  std::string binFolder() const {
    return (dir.path() / "bin").string() +
           static_cast<char>(std::filesystem::path::preferred_separator);
  }
  std::filesystem::path binPath(const std::string& name) const { return dir.path() / "bin" / name; }

  void writeBinFile(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(binPath(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes binFile(const std::string& name) const { return readFile(binPath(name)); }

  // Writes bytes to a file of the bin folder and reads it back with the reader.
  bool readBytes(const Bytes& bytes, ConfigurationImage& image,
                 ConfigurationLogging logging = ConfigurationLogging::ErrorLog) const {
    writeBinFile("input.conf", bytes);
    std::FILE* file = std::fopen(binPath("input.conf").string().c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return false;
    const bool accepted = readConfHelper(file, image, logging);
    std::fclose(file);
    return accepted;
  }

  // The error log's lines after their time stamp, empty lines dropped.
  std::vector<std::string> logLines() const {
    std::istringstream in(readFile(dir.path() / "log" / "errLog"));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 18) result.push_back(line.substr(18));
    }
    return result;
  }

  TempDir dir;
};
