// The real-time panel's input cut into lines: pieces of any size, and a line without an
// end that must neither take the memory nor run through the panel.
#include "common/line_splitter.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace tarvik::common {
namespace {

using ::testing::ElementsAre;

struct Collected {
  explicit Collected(std::size_t maxLine = LineSplitter::kDefaultMaxLine) : maxLine(maxLine) {}
  std::size_t maxLine;
  std::vector<std::string> lines;
  int tooLong = 0;
  LineSplitter splitter{[this](std::string l) { lines.push_back(std::move(l)); },
                        [this] { ++tooLong; }, maxLine};
};

TEST(LineSplitterTest, LinesComeWholeWhateverThePiecesAndTheLastNeedsNoNewline) {
  Collected c;
  for (std::string_view piece : {"wri", "te 17", "0\nwait 1s\n\nre", "ad"}) c.splitter.Feed(piece);
  c.splitter.Finish();
  EXPECT_THAT(c.lines, ElementsAre("write 170", "wait 1s", "", "read"));
  EXPECT_EQ(c.tooLong, 0);
}

TEST(LineSplitterTest, ALineOverTheLimitIsReportedOnceAndDroppedUpToItsNewline) {
  Collected c;
  const std::string longest(LineSplitter::kDefaultMaxLine, 'x');
  c.splitter.Feed(longest + "\n");
  // Ten megabytes without a newline, in the reads' 4 KB pieces.
  const std::string piece(4096, 'y');
  for (int i = 0; i < 2560; ++i) c.splitter.Feed(piece);
  c.splitter.Feed("yyy\nquit\n" + piece);
  c.splitter.Finish();
  ASSERT_EQ(c.lines.size(), 3u);
  EXPECT_EQ(c.lines[0], longest);
  EXPECT_EQ(c.lines[1], "quit");
  EXPECT_EQ(c.lines[2], piece);
  EXPECT_EQ(c.tooLong, 1);
}

// The bound given is the one kept, and the skipping of a line past it shows until its end.
TEST(LineSplitterTest, AGivenBoundHoldsAndTheDroppingShowsUpToTheNewline) {
  Collected c(8);
  c.splitter.Feed("12345678\n1234");
  EXPECT_FALSE(c.splitter.Dropping());
  c.splitter.Feed("56789");
  EXPECT_TRUE(c.splitter.Dropping());
  c.splitter.Feed("0000");
  EXPECT_TRUE(c.splitter.Dropping());
  c.splitter.Feed("\nshow\n");
  EXPECT_FALSE(c.splitter.Dropping());
  EXPECT_THAT(c.lines, ElementsAre("12345678", "show"));
  EXPECT_EQ(c.tooLong, 1);
}

}  // namespace
}  // namespace tarvik::common
