// The terminal view prints what the controls and the reports carry with every control
// character escaped, so that a designation or a description cannot steer the terminal,
// and a NUL in a message no longer cuts it short.
#include "terminal/terminal_view.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "script/script.h"
#include "support/scratch_dir.h"

namespace tarvik::panel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A panel on a virtual clock in a folder of its own, and a plain view of it.
class TerminalViewTest : public ::testing::Test {
 protected:
  // Removed last, after the panel's end has written its controls' last log lines.
  static PanelSetup InFolder(const ScratchDir& dir) {
    PanelSetup setup;
    setup.appDir = (dir.path / "Ocx").string();
    return setup;
  }
  void Run(const std::string& line) { panel_.Run(*ParseCommand(line, Dialect::Scenario)); }

  ScratchDir dir_;
  VirtualLoop loop_;
  Tracer tracer_{loop_, nullptr};
  Panel panel_{loop_, tracer_, InFolder(dir_)};
  std::ostringstream out_;
  TerminalView view_{out_, /*colour=*/false, loop_};
};

TEST_F(TerminalViewTest, ControlCharactersOfControlsReportsAndProblemsShowEscaped) {
  panel_.Add("1");
  // The designation as a quoted text with its escapes: ESC, then BEL.
  Run(R"(init 1 0 "Mä\x1b]0;x\x07")");
  view_.Draw(panel_.Controls());
  view_.Report(429, std::string("can't\0 create \x1b[2J", 18), "Tarvik\xc2\x9b", "Tarvik.Init",
               true);
  try {
    ParseCommand(std::string("frob\0zz", 7), Dialect::Interactive);
    ADD_FAILURE() << "a bad command was taken";
  } catch (const CommandError& e) {
    view_.Problem(e.Message());
  }
  const std::string text = out_.str();
  EXPECT_THAT(text, HasSubstr("(Mä\\x1b]0;x\\x07)"));
  EXPECT_THAT(text,
              HasSubstr("! error 429 can't\\x00 create \\x1b[2J (Tarvik\\u009b) Tarvik.Init"));
  EXPECT_THAT(text, HasSubstr("? unknown command 'frob\\x00zz'"));
  EXPECT_THAT(text, Not(HasSubstr("\x1b")));
  EXPECT_THAT(text, Not(HasSubstr(std::string(1, '\0'))));
}

// A refresh draws a control again only when its surface told of a change since, and
// misses none: an idle control costs no picture, a ticking one is drawn as it changes.
// After a command every control is looked at, since a destroyed control tells nothing.
TEST_F(TerminalViewTest, RefreshDrawsTheControlsThatChangedAndACommandLooksAtAll) {
  panel_.Add("idle");
  panel_.Add("busy");
  Run("use busy");
  Run("init 1 0 M1");
  view_.Draw(panel_.Controls());
  EXPECT_THAT(out_.str(), HasSubstr("[idle]"));
  EXPECT_THAT(out_.str(), HasSubstr("[busy]"));

  out_.str("");
  loop_.RunFor(std::chrono::seconds(3));  // start-up and the first ticks of "busy"
  view_.Draw(panel_.Controls());
  EXPECT_THAT(out_.str(), HasSubstr("[busy]"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("[idle]")));

  out_.str("");
  view_.Draw(panel_.Controls());  // nothing told of a change since
  EXPECT_EQ(out_.str(), "");

  Run("use idle");
  Run("destroy");
  view_.Draw(panel_.Controls());
  EXPECT_THAT(out_.str(), Not(HasSubstr("destroyed")));
  view_.DrawAll(panel_.Controls());
  EXPECT_THAT(out_.str(), HasSubstr("[idle] destroyed"));
}

// The view hears of a change from the control itself, once until it draws: a connected
// control's ticks (each switches its timer off and on) tell it nothing, and a panel
// of steady controls costs the view no look at any of them.
TEST_F(TerminalViewTest, TheViewHearsOfAChangeOnceAndOfASteadyTickNever) {
  int heard = 0;
  view_.OnChanged([&heard] { ++heard; });
  panel_.Add("1");
  Run("init 1 0 M1");
  view_.Draw(panel_.Controls());
  loop_.RunFor(std::chrono::seconds(6));  // connected at the tick after the first attempt
  EXPECT_GE(heard, 1);
  EXPECT_TRUE(view_.Waiting());
  view_.Draw(panel_.Controls());
  EXPECT_THAT(out_.str(), HasSubstr("lamp Verbunden"));
  EXPECT_FALSE(view_.Waiting());

  out_.str("");
  heard = 0;
  loop_.RunFor(std::chrono::seconds(10));  // steady ticks, before the next probe
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(view_.Waiting());

  Run("unit down");
  loop_.RunFor(std::chrono::seconds(30));  // the probe fails: the link is lost and tried again
  EXPECT_EQ(heard, 1);
  view_.Draw(panel_.Controls());
  EXPECT_THAT(out_.str(), HasSubstr("Verbindung ist spontan wech"));
}

}  // namespace
}  // namespace tarvik::panel
