// Texts made safe for a terminal: every control character escaped, every other piece of
// UTF-8 kept byte for byte; and the one blank trimming of lines and numbers.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik {
namespace {

TEST(TextTest, PrintableTextEscapesControlsAndKeepsOtherUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Schmelzklebertank 1 (M1)", "Schmelzklebertank 1 (M1)"},
      {"Störung Ü ß °C € 😀", "Störung Ü ß °C € 😀"},
      {"back\\slash \"q\"", "back\\slash \"q\""},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"line\nnext\r\t", "line\\x0anext\\x0d\\x09"},
      {"\x1f \x7f ~", "\\x1f \\x7f ~"},
      {"\xc2\x80 \xc2\x85 \xc2\x9b \xc2\x9f", "\\u0080 \\u0085 \\u009b \\u009f"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      // Not UTF-8: a lone C1 byte, a stray continuation, a cut sequence, an overlong NUL.
      {"\x9b"
       "31m \x85 \xe2\x82 \xc0\x80",
       "\\x9b31m \\x85 \\xe2\\x82 \\xc0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.out;
}

TEST(TextTest, TrimBlanksTakesBlanksFromBothEndsOnly) {
  EXPECT_EQ(TrimBlanks(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimBlanks(" \t\r\n"), "");
  EXPECT_EQ(TrimBlanks("x"), "x");
}

}  // namespace
}  // namespace tarvik
