/*
 * Checks how the log's file name is put together from folder, designation and number, which
 * designations are refused, and which text counts as the word for a fresh start. The functions
 * keep no state between calls, so the tests are tables of inputs with the result expected for
 * each. A refusal is an exception with a fixed number and description.
 */
#include "diagnostics/log_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

TEST(LogFileName, FollowsTheFolderWithoutASeparator) {
  struct Row {
    std::string folder;
    std::string designation;
    int16_t number;
    std::string expected;
  };
  const Row rows[] = {
      {"/x/Ocx", "M1", 2, "/x/OcxHotMelt_M1_2.log"},
      {"/", "M1", 2, "/HotMelt_M1_2.log"},
      {"/x/Ocx", "", 2, "/x/OcxHotMelt__2.log"},
      {"/x/Ocx", "M1", -3, "/x/OcxHotMelt_M1_-3.log"},
      {"/x/Ocx", "Linie 4", 0, "/x/OcxHotMelt_Linie 4_0.log"},
      // Without a separator a dot or two name no folder.
      {"/x/Ocx", "M1..2", 2, "/x/OcxHotMelt_M1..2_2.log"},
      {"/x/Ocx", "..", 2, "/x/OcxHotMelt_.._2.log"},
      // Printable text beyond ASCII stays as it is: umlauts, and the U+00A0 after C1.
      {"/x/Ocx", "Länge\xC2\xA0\xC3\xBC", 1, "/x/OcxHotMelt_Länge\xC2\xA0\xC3\xBC_1.log"},
  };
  // The folder is joined as it stands: "/x/Ocx" and "M1" with 2 give "/x/OcxHotMelt_M1_2.log", a
  // file beside Ocx and not inside it.
  for (const Row& r : rows) {
    EXPECT_EQ(LogFileName(r.folder, r.designation, r.number), r.expected) << r.designation;
  }
}

TEST(LogFileName, RefusesPathSeparatorsAndControlCharacters) {
  // The length 3 keeps the NUL inside the string. C2 80 and C2 9F are the UTF-8 forms of U+0080
  // and U+009F, the first and last C1 control.
  const std::string refused[] = {
      "a/b",       "../x",     "a\\b", std::string("M\0x", 3), "/",
      "M1\n",      "\tM1",     "\x1F", "\x1B]0;title\x07",     "M\x7F",
      "M\xC2\x80", "\xC2\x9F",
  };
  for (const std::string& d : refused) {
    try {
      LogFileName("/x/Ocx", d, 2);
      ADD_FAILURE() << "accepted " << testing::PrintToString(d);
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), err::kBadFileName) << testing::PrintToString(d);
      EXPECT_EQ(e.Description(), "Bad file name or number");
    }
  }
}

TEST(IsFreshStartText, MatchesTheWordInAnyCaseAndNothingElse) {
  struct Row {
    std::string text;
    bool fresh;
  };
  // The last row has four characters, the NUL included, so a comparison that stopped at the NUL
  // would wrongly match.
  const Row rows[] = {
      {"neu", true},
      {"NEU", true},
      {"Neu", true},
      {"nEu", true},
      {" neu", false},
      {"neu ", false},
      {"ne", false},
      {"", false},
      {"neue", false},
      {"NEW", false},
      {std::string("neu\0", 4), false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsFreshStartText(r.text), r.fresh) << "'" << r.text << "'";
}

}  // namespace
}  // namespace tarvik
