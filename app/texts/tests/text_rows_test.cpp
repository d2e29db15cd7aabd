// The texts of the five rows, as bytes: telling slots of each row compared byte for byte, the
// longest text of each row, the bytes each row may hold, and a fingerprint of every row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "app/texts/my_strings.h"

namespace {

// The program's own table, filled once for all tests; it is never freed.
class TextRowsTest : public ::testing::Test {
 protected:
  // Init fills row by row and id by id, so a non-null last Russian slot shows that an earlier fill
  // reached its end; the shared table is then left as it is rather than filled again.
  static void SetUpTestSuite() {
    if (myStrings.strings[Russian][kTextIdCount - 1] == nullptr) myStrings.init();
  }
  // Copies the slot into a std::string up to its first zero byte, so comparisons below see the
  // whole text as bytes; the empty text of English id 107 becomes an empty string.
  static std::string text(int language, int id) { return myStrings.strings[language][id]; }
};

}  // namespace

TEST_F(TextRowsTest, TellingSlotsHoldTheirExactBytes) {
  struct Case {
    Language language;
    int id;
    // Non-ASCII bytes are written as hex escapes; a literal is split wherever a hex-digit letter
    // follows, since the escape would otherwise swallow it, as in "\xE9" "er".
    const char* bytes;
  };
  // Non-ASCII bytes: Windows-1252 in rows 0 to 3, Windows-1251 in row 4.
  const Case cases[] = {
    {English, 0, "Anybody"},
    {English, 22, "Talvenor Oru"},
    {English, 34, "Do you need instructions on how to configure your VoIP program ?"},
    {English, 102, "Processing....  it might take about one minute."},
    {English, 107, ""},
    {English, 117,
     "Number of allowed speakers has exceeded. You must  delete a speaker before adding a new "
     "one."},
    {French, 3, "****"},
    {French, 11, "*****"},
    {French, 27, "Etes vous  sur de vouloir supprimer?"},
    {French, 28, "\xC1nnuler"},
    {French, 31, "Voulez \x96vous le telecharger maintenant?"},
    {French, 38, "Incapable de cr\xE9" "er la biblioth\xE8que de l'enregistrement demand\xE9."},
    {French, 87, "Annule"},
    {French, 99, "S'il vous pla\xEEt comptez \xE0 10 puis attendez 3 secondes."},
    {French, 100,
     "S'il vous pla\xEEt posez deux questions dont la reponse est oui/non (ex., venez vous  ce "
     "soir) puis attendez 3 secondes."},
    {French, 107,
     "** Note: si vous n'\xEAtes pas diriges vers le  prochain \xE9" "cran r\xE9p\xE9tez cette "
     "manoeuvre et assurez vous de parler clairement et dans le microphone."},
    {French, 113, "Le nom d'orateur doit contenir  au moins un caract\xE8re."},
    {German, 3, "*****"},
    {German, 5, "****"},
    {German, 20, "\xD6" "ffnen"},
    {German, 23, "\xDC" "ber"},
    {German, 28, "L\xF6schen"},
    {German, 44, "Schlie\xDF" "en"},
    {German, 107,
     "**Hinweis: falls Sie nicht in das n\xE4" "chste Bildschirm bef\xF6rdert werden, "
     "wiederholen Sie diesen Ablauf, vergewissern Sie sich jedoch da\xDF Sie klar und direkt "
     "ins Mikrofon sprechen."},
    {Spanish, 0, "cualquiera"},
    {Spanish, 3, "****"},
    {Spanish, 18, "******"},
    {Spanish, 33, "S\xED"},
    {Spanish, 43, "Abrir  biblioteca de Grabaci\xF3n"},
    {Spanish, 91, "Siguiente"},
    {Spanish, 100,
     "Por favor pregunte dos preguntas de s\xED/no (por ejemplo vienes \xE9sta tarde? y "
     "despu\xE9s espere tres segundos."},
    {Spanish, 107,
     "**Nota: Si no es transferido a la pr\xF3xima pantalla, por favor repita \xE9ste paso y "
     "aseg\xFArese de que habla claramente y directamente hacia el micr\xF3" "fono."},
    {Spanish, 109, "Siguientechste"},
    {Russian, 0, "\xCB\xFE\xE1\xEE\xE9"},
    {Russian, 14, "\xC2\xEA\xEB\xFE\xF7\xE8\xF2\xFC \xD2\xE0\xEB\xE2\xE5\xED\xEE\xF0"},
    {Russian, 18, "******"},
    {Russian, 23, "\xCE"},
    {Russian, 25, "OK"},
    {Russian, 65, "\xC8\xED\xE8\xF6\xE8\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF "},
    {Russian, 89,
     "\xC4\xEE\xE1\xE0\xE2\xE8\xF2\xFC \xCC\xE0\xF1\xF2\xE5\xF0\xE0 "
     "\xE0\xEA\xF3\xF1\xF2\xE8\xEA\xE8 (Speaker Wizard)"},
    {Russian, 100,
     "\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0, \xE7\xE0\xE4\xE0\xE9\xF2\xE5 \xE4\xE2\xE0 "
     "\xE2\xEE\xEF\xF0\xEE\xF1\xE0, \xF2\xF0\xE5\xE1\xF3\xFE\xF9\xE8\xE5 "
     "\xEE\xF2\xE2\xE5\xF2\xE0 \x93\xE4\xE0 \x96 \xED\xE5\xF2\x94 "
     "(\xED\xE0\xEF\xF0\xE8\xEC\xE5\xF0: -\xD2\xFB \xEF\xF0\xE8\xE4\xE5\xF8\xFC "
     "\xE2\xE5\xF7\xE5\xF0\xEE\xEC?), \xE8 \xEF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5 3 "
     "\xF1\xE5\xEA\xF3\xED\xE4\xFB."},
    {Russian, 107,
     "**\xCF\xF0\xE8\xEC\xE5\xF7\xE0\xED\xE8\xE5: \xE5\xF1\xEB\xE8 \xC2\xFB \xED\xE5 "
     "\xEF\xE5\xF0\xE5\xF8\xEB\xE8 \xED\xE5\xEC\xE5\xE4\xEB\xE5\xED\xED\xEE \xED\xE0 "
     "\xF1\xEB\xE5\xE4\xF3\xFE\xF9\xE8\xE9 \xFD\xEA\xF0\xE0\xED, "
     "\xEF\xEE\xE2\xF2\xEE\xF0\xE8\xF2\xE5 \xFD\xF2\xEE \xE4\xE5\xE9\xF1\xF2\xE2\xE8\xE5, \xE8 "
     "\xF3\xE1\xE5\xE4\xE8\xF2\xE5\xF1\xFC \xE2 \xF2\xEE\xEC, \xF7\xF2\xEE \xC2\xFB "
     "\xE3\xEE\xE2\xEE\xF0\xE8\xF2\xE5 \xF0\xE0\xE7\xE1\xEE\xF0\xF7\xE8\xE2\xEE \xE8 "
     "\xEF\xF0\xFF\xEC\xEE \xE2 \xEC\xE8\xEA\xF0\xEE\xF4\xEE\xED."},
    {Russian, 112, "\xCE\xCA"},
    {Russian, 116, "\xCE\xCA"},
  };
  // Comparing a std::string with a C string checks every byte and the length, so a missing or
  // extra trailing space, as at Russian id 65, fails the case.
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.language, c.id), c.bytes) << "language " << c.language << ", id " << c.id;
  }
}

TEST_F(TextRowsTest, LongestTextOfEachRow) {
  struct Case {
    Language language;
    int id;
    size_t length;
  };
  // Lengths are in bytes, as std::string::size counts them. Id 107 is the longest in every row but
  // English, whose id 107 is the empty text.
  const Case cases[] = {
      {English, 117, 92}, {French, 107, 143}, {German, 107, 177},
      {Spanish, 107, 149}, {Russian, 107, 153},
  };
  for (const Case& c : cases) {
    // The scan starts with id 0 as the longest and replaces it only on a strictly greater size, so
    // a tie keeps the lower id.
    int longest = 0;
    for (int id = 1; id < kTextIdCount; ++id) {
      if (text(c.language, id).size() > text(c.language, longest).size()) longest = id;
    }
    EXPECT_EQ(longest, c.id) << "language " << c.language;
    EXPECT_EQ(text(c.language, longest).size(), c.length) << "language " << c.language;
  }
}

TEST_F(TextRowsTest, RowsHoldOnlyTheirOwnLettersOutsideAscii) {
  // A text that went through another encoding on its way shows here.
  std::set<unsigned char> russian = {0x93, 0x94, 0x96};
  for (int byte = 0xC0; byte <= 0xFF; ++byte) russian.insert(static_cast<unsigned char>(byte));
  // Indexed by language; the English row gets an empty set, so any byte outside printable ASCII
  // fails there.
  const std::set<unsigned char> allowed[kLanguageCount] = {
      {},
      {0xC1, 0xE0, 0xE8, 0xE9, 0xEA, 0xEE, 0x96},
      {0xD6, 0xDC, 0xDF, 0xE4, 0xF6, 0xFC},
      {0xE1, 0xE9, 0xED, 0xF3, 0xFA},
      russian,
  };
  for (int language = 0; language < kLanguageCount; ++language) {
    for (int id = 0; id < kTextIdCount; ++id) {
      for (unsigned char byte : text(language, id)) {
        // A byte passes if it is at least 0x20 and either below 0x7F or in its row's set, so 0x7F
        // and control bytes such as tab fail in every row. For example, 0xE8 passes in the French
        // row but fails in the German one.
        EXPECT_TRUE(byte >= 0x20 && (byte < 0x7F || allowed[language].count(byte) == 1))
            << "language " << language << ", id " << id << ": byte " << int{byte};
      }
    }
  }
}

TEST_F(TextRowsTest, OnlyTheEnglishId107IsEmpty) {
  for (int language = 0; language < kLanguageCount; ++language) {
    for (int id = 0; id < kTextIdCount; ++id) {
      // Every other slot must be non-empty, so a text lost to an empty string anywhere shows here.
      EXPECT_EQ(text(language, id).empty(), language == English && id == 107)
          << "language " << language << ", id " << id;
    }
  }
}

TEST_F(TextRowsTest, TextsSharedWithTheEnglishRow) {
  struct Case {
    Language language;
    std::set<int> ids;
  };
  // Ids whose text in the row is byte for byte the English text.
  const Case cases[] = {
      {Spanish, {22, 25, 29, 32, 36, 39, 41, 84, 85, 86, 112, 114, 116, 118}},
      {Russian, {22, 25, 29, 39, 41, 114, 118}},
  };
  for (const Case& c : cases) {
    for (int id : c.ids) {
      EXPECT_EQ(text(c.language, id), text(English, id)) << "language " << c.language << ", id "
                                                          << id;
    }
  }
  // Id 112 is shared by the Spanish row but not by the Russian one, so the Russian case must not
  // be widened to it.
  EXPECT_NE(text(Russian, 112), text(English, 112)) << "Cyrillic letters in the Russian row";
}

TEST_F(TextRowsTest, EveryRowKeepsItsFingerprint) {
  // FNV-1a over the row's texts with their terminators, taken when each row was checked text by
  // text against its source. Any change to any text of a row changes its fingerprint.
  const uint64_t fingerprints[kLanguageCount] = {
      0xE6A7EAC8695B46E3,
      0x82A75B3C039946F2,
      0xF83BAC5A6EFA51E8,
      0x20710372091A6CE3,
      0xB1F2C2799A38DD13,
  };
  // The hash starts from the 64-bit offset basis and multiplies by the matching prime; unsigned
  // arithmetic wraps modulo 2^64.
  for (int language = 0; language < kLanguageCount; ++language) {
    uint64_t hash = 0xCBF29CE484222325;
    for (int id = 0; id < kTextIdCount; ++id) {
      const char* slot = myStrings.strings[language][id];
      // The loop runs up to i == strlen, so each terminator is hashed too: the texts "ab" then "c"
      // hash differently from "a" then "bc", and an empty text still changes the hash.
      for (size_t i = 0; i <= std::strlen(slot); ++i) {
        hash = (hash ^ static_cast<unsigned char>(slot[i])) * 0x100000001B3;
      }
    }
    EXPECT_EQ(hash, fingerprints[language]) << "language " << language;
  }
}

TEST_F(TextRowsTest, LanguageNames) {
  const char* const names[kLanguageCount] = {"English", "Fran\xE7" "ais", "Deutsch", "Espa\xF1ol",
                                             "\xF0\xF3\xF1\xF1\xEA\xEE\xEC"};
  for (int language = 0; language < kLanguageCount; ++language) {
    // EXPECT_STREQ compares up to the terminator, so each name's bytes, including those above
    // 0x7F, must match exactly.
    EXPECT_STREQ(myStrings.languageNames[language], names[language]) << "language " << language;
  }
}
