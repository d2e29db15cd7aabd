// Fuzz target: a configuration file of any bytes through the reader. A record the reader accepts
// must be safe to use: language and speaker count inside their lists, speaker indices inside the
// list's slots (or -1 for the start-up speaker) and every text terminated.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/controller/configuration_defaults.h"
#include "app/controller/configuration_file.h"
#include "app/controller/configuration_image.h"
#include "app/texts/my_strings.h"
#include "engine/fuzz/fuzz_target.h"

namespace {

bool terminated(const char (&text)[kTextBytes]) { return std::memchr(text, '\0', kTextBytes) != nullptr; }

bool usable(const ConfigurationImage& image) {
  bool ok = image.currentLanguage >= 0 && image.currentLanguage < kLanguageCount &&
            image.speakerCount >= 1 && image.speakerCount <= kSpeakerSlots &&
            image.lastSpeaker >= 0 && image.lastSpeaker < kSpeakerSlots &&
            image.startupSpeaker >= -1 && image.startupSpeaker < kSpeakerSlots;
  for (const auto& name : image.speakerNames) ok = ok && terminated(name);
  for (const auto* text : {&image.audioInDevice, &image.audioOutDevice, &image.recordingsFolder,
                           &image.mp3EncoderPath, &image.mp3StereoArguments, &image.mp3MonoArguments}) {
    ok = ok && terminated(*text);
  }
  return ok;
}

FuzzInput bytesOf(const ConfigurationImage& image) {
  const unsigned char* bytes = imageBytes(image);
  return FuzzInput(bytes, bytes + kConfigurationImageBytes);
}

}  // namespace

// The defaults of a new installation, one with three speakers and every option set, and a short
// file of an early layout (the first 27 bytes).
std::vector<FuzzInput> fuzzSeeds() {
  ConfigurationImage image{};
  const ConfigurationDefaultsSources sources{"C:\\Program Files\\Talvenor Oru\\bin\\", "Anybody",
                                             "Microphone (USB)", "Speakers (USB)"};
  initConfiguration(image, sources);
  FuzzInput defaults = bytesOf(image);

  setConfigurationText(image.speakerNames[1], "Alice");
  setConfigurationText(image.speakerNames[2], "Bob");
  image.speakerCount = 3;
  image.lastSpeaker = 2;
  image.startupSpeaker = 1;
  image.currentLanguage = 4;
  image.noiseReductionAggressiveness = 2;
  image.echoCancellationAggressiveness = 0;
  setConfigurationText(image.mp3EncoderPath, "C:\\Tools\\encoder.exe");
  setConfigurationText(image.mp3StereoArguments, "-b 128");
  FuzzInput used = bytesOf(image);
  FuzzInput early(used.begin(), used.begin() + 27);
  return {defaults, used, early};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzInput bytes(data, data + size);
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return 0;
  ConfigurationImage image;
  std::memset(imageBytes(image), 0xAB, sizeof image);  // what a record holds before the read
  if (readConfHelper(file, image, ConfigurationLogging::Silent) && !usable(image)) __builtin_trap();
  std::fclose(file);
  return 0;
}
