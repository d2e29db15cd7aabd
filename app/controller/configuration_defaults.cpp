/*
 * Builds the record a new configuration starts from. initConfiguration sets the versions, both
 * magic numbers, the first speaker entry, the devices, the flags and the filter strengths. It
 * takes the recordings folder from setDefaultRecordingsFolder, which derives it from the bin
 * folder by text alone and checks that it fits a text field.
 */
#include "app/controller/configuration_defaults.h"

#include <cstring>

#include "app/controller/configuration_log.h"

namespace {

const char kLogName[] = "GuiInterface::initConfiguration";
const char kBinEnding[] = "bin\\";
const char kRecordings[] = "recordings";

// A null source, such as a missing device list, becomes an empty text instead of being copied.
void setText(char (&field)[kTextBytes], const char* value) {
  setConfigurationText(field, value != nullptr ? value : "");
}

}  // namespace

void setDefaultRecordingsFolder(ConfigurationImage& image, const char* binFolder) {
  const size_t length = std::strlen(binFolder);
  const size_t endingLength = std::strlen(kBinEnding);
  const bool endsInBin =
      length >= endingLength && std::strcmp(binFolder + length - endingLength, kBinEnding) == 0;
  // A folder that does not end in "bin\\" is only logged; the code below still drops its last four
  // characters.
  if (!endsInBin) {
    logLine(LogLevel::Error, kLogName, "The environment variable TALVENOR_BIN %s is not valid\n",
            binFolder);
  }
  // Example: "C:\\Apps\\bin\\" has 12 characters, keeps 8 ("C:\\Apps\\") and gets
  // "C:\\Apps\\recordings". A folder shorter than four characters is kept whole.
  const size_t kept = length >= endingLength ? length - endingLength : length;
  // kept plus the 10 characters of "recordings" must stay within 254, so the strcpy below,
  // terminator included, ends inside the 255-byte field.
  if (kept + std::strlen(kRecordings) > static_cast<size_t>(kTextMaxLength)) {
    logLine(LogLevel::Error, kLogName, "The recordings folder beside %s is too long\n", binFolder);
    image.recordingsFolder[0] = '\0';
    return;
  }
  std::memcpy(image.recordingsFolder, binFolder, kept);
  std::strcpy(image.recordingsFolder + kept, kRecordings);
}

void initConfiguration(ConfigurationImage& image, const ConfigurationDefaultsSources& sources) {
  image.formatVersion = kLayoutVersion;
  image.programVersion = kProgramVersion;
  image.magicNumber = kConfigurationMagic;
  image.legacyFlag = 1;

  image.currentLanguage = 0;
  // Only entry 0 is written and speakerCount is 1, so entries 1 to 4 are outside the used range
  // whatever they hold.
  setText(image.speakerNames[0], sources.anySpeakerName);
  image.speakerCount = 1;
  // -1 makes start-up select lastSpeaker, here entry 0.
  image.startupSpeaker = -1;
  image.lastSpeaker = 0;

  image.startWithWindows = 1;

  setText(image.audioInDevice, sources.firstCaptureDevice);
  setText(image.audioOutDevice, sources.firstPlaybackDevice);

  setDefaultRecordingsFolder(image, sources.binFolder);

  image.integrationDialogAtStart = 1;
  image.checkForNewVersion = 1;
  image.filteringAtStart = 1;
  image.recordingAtStart = 0;
  image.recordingQuality = 1;
  image.wavStereo = 1;
  image.mp3Stereo = 0;
  image.mp3Mono = 0;
  image.wavMono = 0;
  image.secondMagicNumber = kConfigurationMagic;
  image.mp3EncoderAvailable = 0;
  setText(image.mp3EncoderPath, "");
  setText(image.mp3StereoArguments, "");
  setText(image.mp3MonoArguments, "");

  image.echoCancellation = 1;
  image.incomingEchoCancellation = 0;
  image.noiseReduction = 1;
  image.incomingNoiseReduction = 1;
  image.noiseReductionAggressiveness = 1;
  image.echoCancellationAggressiveness = 1;
}
