/*
 * Checks how a text is found by key and language: built-in German and English texts, headings
 * formed from the parts of a key, entries set in code and entries loaded from a file. A key that
 * finds nothing comes back unchanged, which is how the tests recognise a missing text. The file
 * tests share a fixture that gives each test its own temporary file, written first and then loaded
 * by path.
 */
#include "tarvik/language_texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

TEST(LanguageTextsTest, BuiltInTextsInGermanAndEnglish) {
  LanguageTexts texts;
  EXPECT_EQ(texts.Language(), "de");
  EXPECT_EQ(texts.Lookup("@Quorvex.System.1"), "Kommunikation");
  EXPECT_EQ(texts.Lookup("@Quorvex.System.2"), "Fehler");
  EXPECT_EQ(texts.Lookup("@HotMeltTank.M1.Page2.0"), "Schmelzklebertank 2 (M1)");
  // The heading takes the number after "Page", sign included, and puts whatever stands before
  // ".Page" in brackets: "Linie.3" keeps its dot, and an empty part gives "()".
  EXPECT_EQ(texts.Lookup("@HotMeltTank.Linie.3.Page-1.0"), "Schmelzklebertank -1 (Linie.3)");
  EXPECT_EQ(texts.Lookup("@HotMeltTank..Page0.0"), "Schmelzklebertank 0 ()");

  texts.SetLanguage("en");
  EXPECT_EQ(texts.Lookup("@Quorvex.System.1"), "Communication");
  EXPECT_EQ(texts.Lookup("@Quorvex.System.2"), "Error");
  EXPECT_EQ(texts.Lookup("@HotMeltTank.M1.Page12.0"), "Hot-melt tank 12 (M1)");

  // Keys without a text, and every key in a language without texts, give the key.
  for (const char* key : {"@Unknown.Key", "@HotMeltTank.M1.PageX.0", "@HotMeltTank.M1.Page2.1",
                          "@HotMeltTank.M1.0"}) {
    EXPECT_EQ(texts.Lookup(key), key);
  }
  // A language without texts is accepted, and lookups do not fall back to German.
  texts.SetLanguage("fr");
  EXPECT_EQ(texts.Lookup("@Quorvex.System.1"), "@Quorvex.System.1");
  EXPECT_EQ(texts.Lookup("@HotMeltTank.M1.Page2.0"), "@HotMeltTank.M1.Page2.0");
}

TEST(LanguageTextsTest, AnExplicitEntryWinsOverTheHeadingRule) {
  LanguageTexts texts;
  texts.Set("de", "@HotMeltTank.M1.Page2.0", "Tank links");
  EXPECT_EQ(texts.Lookup("@HotMeltTank.M1.Page2.0"), "Tank links");
  EXPECT_EQ(texts.Lookup("@HotMeltTank.M1.Page3.0"), "Schmelzklebertank 3 (M1)");
}

class LanguageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvik_texts_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed from here on: Write and LoadFile open the file by its path.
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // Each call replaces the former content, and the temporary stream closes at the end of the
  // statement, so a following LoadFile reads all of it.
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }

  std::string path_;
};

TEST_F(LanguageFileTest, LoadsSectionsAndKeepsBuiltInTexts) {
  // One file mixes a UTF-8 byte order mark, a comment, CRLF and LF line ends, a blank line and a
  // text that itself contains "=": only the first "=" ends the key.
  Write(
      "\xEF\xBB\xBF# panel texts\r\n"
      "[de]\r\n"
      "@Panel.Title=Übersicht = alle\r\n"
      "\n"
      "[fr]\n"
      "@Quorvex.System.2=Erreur\n");
  LanguageTexts texts;
  texts.LoadFile(path_);
  EXPECT_EQ(texts.Lookup("@Panel.Title"), "Übersicht = alle");
  EXPECT_EQ(texts.Lookup("@Quorvex.System.1"), "Kommunikation");
  texts.SetLanguage("fr");
  EXPECT_EQ(texts.Lookup("@Quorvex.System.2"), "Erreur");
}

TEST_F(LanguageFileTest, ABadLineNamesItsNumberAndLoadsNothing) {
  Write("[de]\n@A=1\njust words\n");
  LanguageTexts texts;
  try {
    texts.LoadFile(path_);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), err::kTypeMismatch);
    EXPECT_NE(e.Description().find("line 3"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(texts.Lookup("@A"), "@A");

  // An entry ahead of the first section has no language to belong to.
  Write("@A=before any section\n");
  EXPECT_THROW(texts.LoadFile(path_), RuntimeError);
}

TEST(LanguageTextsFile, AMissingFileIsFileNotFound) {
  LanguageTexts texts;
  try {
    texts.LoadFile("/nonexistent/folder/texts.txt");
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), err::kFileNotFound);
  }
}

}  // namespace
}  // namespace tarvik
