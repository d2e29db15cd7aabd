// The user interface texts: five languages by 119 text ids, filled once at start-up and only
// read afterwards. Each text is a narrow string in its row's code page: Windows-1252 for
// English, French, German and Spanish, Windows-1251 for Russian.
#pragma once

#include <cstdint>

// The rows of the text table; the configuration's currentLanguage holds one of them.
enum Language : int32_t { English = 0, French = 1, German = 2, Spanish = 3, Russian = 4 };

constexpr int kLanguageCount = 5;
constexpr int kTextIdCount = 119;
constexpr int kLanguageNameBytes = 255;

class MyStrings {
 public:
  // All slots empty; the names of rows 0 to 3 set, the Russian one left empty.
  MyStrings();

  // Fills the five rows in language order, then validates the table.
  void init();
  void initEnglish();
  void initFrancais();
  void initGerman();
  void initSpanish();
  // Also sets the Russian display name, before the row.
  void initRussian();
  // Logs an error for each empty slot, language by language; changes nothing.
  void validate();

  // The text of id (0 to 118) in language. A language outside the table, which only a damaged
  // configuration can hold, reads the English row.
  const char* text(int32_t language, int id) const;

  // Row = Language, column = text id; null until the row is filled. A filled slot owns a block
  // of its text's length + 2 bytes holding the text and its terminator; nothing frees it.
  char* strings[kLanguageCount][kTextIdCount];
  // Display names, for the language menu.
  char languageNames[kLanguageCount][kLanguageNameBytes];

 private:
  // Copies each text of a row into a block of its own, id by id in ascending order. An
  // allocation that fails throws; the slots from that id on stay as they were.
  void fillRow(Language language, const char* const (&texts)[kTextIdCount]);
};

extern MyStrings myStrings;
