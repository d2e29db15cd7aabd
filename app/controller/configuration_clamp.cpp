/*
 * Puts a configuration image read from a file back into range one field at a time. Each value that
 * is replaced, and each set of texts cut short, logs a warning under the configuration reader's
 * log name.
 */
#include "app/controller/configuration_clamp.h"

#include "app/texts/my_strings.h"

namespace {

const char kLogName[] = "GuiInterface::readConfHelper";

// Both ends are included: inRange(3, 0, 3) is true and inRange(4, 0, 3) is false.
bool inRange(int32_t value, int32_t first, int32_t last) { return value >= first && value <= last; }

}  // namespace

void clampConfiguration(ConfigurationImage& image, ConfigurationLogging logging) {
  auto warn = [logging](const char* format, int32_t value) {
    configurationLog(logging, LogLevel::Warning, kLogName, format, value);
  };

  if (!inRange(image.currentLanguage, 0, kLanguageCount - 1)) {
    warn("invalid language %d - using 0\n", image.currentLanguage);
    image.currentLanguage = 0;
  }
  if (!inRange(image.speakerCount, 1, kSpeakerSlots)) {
    warn("invalid speaker count %d - using 1\n", image.speakerCount);
    image.speakerCount = 1;
  }
  // Speaker indices are checked against the list's slots only: one inside the slots but past
  // the speaker count is refused later by the speaker selection.
  if (!inRange(image.lastSpeaker, 0, kSpeakerSlots - 1)) {
    warn("invalid last speaker %d - using 0\n", image.lastSpeaker);
    image.lastSpeaker = 0;
  }
  // -1 is allowed as its own value. Any other value outside the speaker slots becomes -1.
  if (image.startupSpeaker != -1 && !inRange(image.startupSpeaker, 0, kSpeakerSlots - 1)) {
    warn("invalid start-up speaker %d - using -1\n", image.startupSpeaker);
    image.startupSpeaker = -1;
  }
  // The count of texts that had no terminator and were cut. The warning is logged only when that
  // count is above zero.
  if (const int cut = terminateConfigurationTexts(image); cut > 0) {
    warn("%d texts without terminator - cut to 254 characters\n", cut);
  }
}
