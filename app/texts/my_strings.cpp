/*
 * Holds the global text table. The constructor empties every slot and sets four display names.
 * init fills the five rows through their initialisers and then checks for empty slots, and text
 * reads one entry. fillRow gives each text its own heap block.
 */
#include "app/texts/my_strings.h"

#include <cstring>

#include "engine/core/glob.h"

MyStrings myStrings;

MyStrings::MyStrings() {
  for (auto& row : strings) {
    for (char*& slot : row) slot = nullptr;
  }
  std::strcpy(languageNames[English], "English");
  std::strcpy(languageNames[French], "Fran\xE7" "ais");
  std::strcpy(languageNames[German], "Deutsch");
  std::strcpy(languageNames[Spanish], "Espa\xF1ol");
  languageNames[Russian][0] = '\0';
}

void MyStrings::init() {
  initEnglish();
  initFrancais();
  initGerman();
  initSpanish();
  initRussian();
  // validate runs last, so only slots that no initialiser filled are reported.
  validate();
}

void MyStrings::validate() {
  for (int language = 0; language < kLanguageCount; ++language) {
    for (int id = 0; id < kTextIdCount; ++id) {
      if (strings[language][id] == nullptr) {
        logLine(LogLevel::Error, "MyStrings::validate", "No string for %d %d", language, id);
      }
    }
  }
}

const char* MyStrings::text(int32_t language, int id) const {
  // A language outside 0 to 4, such as -1 or 77, reads row 0.
  if (language < 0 || language >= kLanguageCount) language = English;
  return strings[language][id];
}

void MyStrings::fillRow(Language language, const char* const (&texts)[kTextIdCount]) {
  for (int id = 0; id < kTextIdCount; ++id) {
    const std::size_t length = std::strlen(texts[id]);
    // One byte more than the text and its terminator; the last byte is never written.
    char* block = new char[length + 2];
    strings[language][id] = block;
    std::memcpy(block, texts[id], length + 1);
  }
}
