// The table object: empty state, which row each initialiser fills, the check of the filled
// table and the reading of a text whatever the configured language.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/texts/my_strings.h"
#include "app/texts/tests/error_log_reader.h"
#include "app/texts/tests/owning_table.h"

namespace {

// Counts the non-null slots of one row: 0 means the row is untouched, 119 that it is full.
int filledSlots(const MyStrings& table, int language) {
  int count = 0;
  for (const char* slot : table.strings[language]) count += slot != nullptr;
  return count;
}

}  // namespace

TEST(MyStringsTest, NewTableIsEmptyWithFourNames) {
  OwningTable table;
  for (int language = 0; language < kLanguageCount; ++language) {
    EXPECT_EQ(filledSlots(table, language), 0) << "language " << language;
  }
  EXPECT_STREQ(table.languageNames[English], "English");
  EXPECT_STREQ(table.languageNames[French], "Fran\xE7" "ais");
  EXPECT_STREQ(table.languageNames[German], "Deutsch");
  EXPECT_STREQ(table.languageNames[Spanish], "Espa\xF1ol");
  EXPECT_STREQ(table.languageNames[Russian], "");
}

TEST(MyStringsTest, EachInitialiserFillsItsOwnRowOnly) {
  struct Case {
    void (MyStrings::*fill)();
    Language row;
  };
  const Case cases[] = {
      {&MyStrings::initEnglish, English}, {&MyStrings::initFrancais, French},
      {&MyStrings::initGerman, German},   {&MyStrings::initSpanish, Spanish},
      {&MyStrings::initRussian, Russian},
  };
  for (const Case& c : cases) {
    OwningTable table;
    (table.*c.fill)();
    for (int language = 0; language < kLanguageCount; ++language) {
      EXPECT_EQ(filledSlots(table, language), language == c.row ? kTextIdCount : 0)
          << "filling row " << c.row << ", row " << language;
    }
  }
}

TEST(MyStringsTest, RussianNameIsSetByTheRussianRow) {
  OwningTable table;
  table.initEnglish();
  table.initFrancais();
  table.initGerman();
  table.initSpanish();
  // Before initRussian the Russian name is empty, even with the other four rows filled.
  EXPECT_STREQ(table.languageNames[Russian], "");
  table.initRussian();
  const unsigned char name[] = {0xF0, 0xF3, 0xF1, 0xF1, 0xEA, 0xEE, 0xEC, 0x00};
  // Compares the name and its terminator as raw bytes, since they lie outside ASCII.
  EXPECT_EQ(std::string(table.languageNames[Russian], sizeof name),
            std::string(reinterpret_cast<const char*>(name), sizeof name));
  EXPECT_STREQ(table.languageNames[Spanish], "Espa\xF1ol") << "the other names stay";
}

TEST(MyStringsTest, ValidateIsSilentForTheFilledTable) {
  ErrorLogReader log;
  OwningTable table;
  table.init();
  for (int language = 0; language < kLanguageCount; ++language) {
    EXPECT_EQ(filledSlots(table, language), kTextIdCount) << "language " << language;
  }
  // A full table leaves the log empty.
  EXPECT_TRUE(log.lines().empty());
}

TEST(MyStringsTest, ValidateReportsAMissingSlot) {
  ErrorLogReader log;
  OwningTable table;
  table.init();
  // The block is released with delete[] because fillRow allocates it with new[]. The slot is then
  // set to null so validate sees exactly one gap.
  delete[] table.strings[German][10];
  table.strings[German][10] = nullptr;
  table.validate();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{" ERROR in MyStrings::validate, No string for 2 10"});
  EXPECT_EQ(table.strings[German][10], nullptr) << "the check fills nothing";
}

TEST(MyStringsTest, ValidateReportsEveryEmptySlotLanguageByLanguage) {
  ErrorLogReader log;
  OwningTable table;
  table.validate();
  const std::vector<std::string> lines = log.lines();
  // An empty table gives one line per slot, 5 × 119 = 595, ordered by language and then by id.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLanguageCount * kTextIdCount));
  const std::string prefix = " ERROR in MyStrings::validate, No string for ";
  EXPECT_EQ(lines[0], prefix + "0 0");
  EXPECT_EQ(lines[1], prefix + "0 1");
  EXPECT_EQ(lines[118], prefix + "0 118");
  // Entry 119 is the first of language 1, since each language has ids 0 to 118; entry 594 is the
  // last of language 4.
  EXPECT_EQ(lines[119], prefix + "1 0");
  EXPECT_EQ(lines[594], prefix + "4 118");
}

TEST(MyStringsTest, TextReadsTheLanguagesRowOrEnglishOutsideTheTable) {
  OwningTable table;
  table.init();
  for (int32_t language = 0; language < kLanguageCount; ++language) {
    EXPECT_EQ(table.text(language, 21), table.strings[language][21]) << "language " << language;
  }
  // Both ends of the 32-bit range and values just outside the table fall back to English.
  for (int32_t language : {-1, 5, 77, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(table.text(language, 21), table.strings[English][21]) << "language " << language;
  }
  // English text id 21 is "Exit".
  EXPECT_STREQ(table.text(-1, 21), "Exit");
}
