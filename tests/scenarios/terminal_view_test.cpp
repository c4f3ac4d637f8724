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

namespace tarvik::panel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(TerminalViewTest, ControlCharactersOfControlsReportsAndProblemsShowEscaped) {
  char pattern[] = "/tmp/tarvik-view-test-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  std::ostringstream out;
  {
    VirtualLoop loop;
    Tracer tracer(loop, nullptr);
    PanelSetup setup;
    setup.appDir = dir + "/Ocx";
    Panel panel(loop, tracer, setup);
    panel.Add("1");
    // The designation as a quoted text with its escapes: ESC, then BEL.
    panel.Run(*ParseCommand(R"(init 1 0 "Mä\x1b]0;x\x07")", Dialect::Scenario));

    TerminalView view(out, /*colour=*/false, loop);
    view.Draw(panel.Controls());
    view.Report(429, std::string("can't\0 create \x1b[2J", 18), "Tarvik\xc2\x9b", "Tarvik.Init",
                true);
    try {
      ParseCommand(std::string("frob\0zz", 7), Dialect::Interactive);
      ADD_FAILURE() << "a bad command was taken";
    } catch (const CommandError& e) {
      view.Problem(e.Message());
    }
  }
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("(Mä\\x1b]0;x\\x07)"));
  EXPECT_THAT(text,
              HasSubstr("! error 429 can't\\x00 create \\x1b[2J (Tarvik\\u009b) Tarvik.Init"));
  EXPECT_THAT(text, HasSubstr("? unknown command 'frob\\x00zz'"));
  EXPECT_THAT(text, Not(HasSubstr("\x1b")));
  EXPECT_THAT(text, Not(HasSubstr(std::string(1, '\0'))));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A refresh draws a control again only when its surface told of a change since, and
// misses none: an idle control costs no picture, a ticking one is drawn as it changes.
// After a command every control is looked at, since a destroyed control tells nothing.
TEST(TerminalViewTest, RefreshDrawsTheControlsThatChangedAndACommandLooksAtAll) {
  char pattern[] = "/tmp/tarvik-view-test-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  {
    VirtualLoop loop;
    Tracer tracer(loop, nullptr);
    PanelSetup setup;
    setup.appDir = dir + "/Ocx";
    Panel panel(loop, tracer, setup);
    panel.Add("idle");
    panel.Add("busy");
    panel.Run(*ParseCommand("use busy", Dialect::Scenario));
    panel.Run(*ParseCommand("init 1 0 M1", Dialect::Scenario));
    std::ostringstream out;
    TerminalView view(out, /*colour=*/false, loop);
    view.Draw(panel.Controls());
    EXPECT_THAT(out.str(), HasSubstr("[idle]"));
    EXPECT_THAT(out.str(), HasSubstr("[busy]"));

    out.str("");
    loop.RunFor(std::chrono::seconds(3));  // start-up and the first ticks of "busy"
    view.Draw(panel.Controls());
    EXPECT_THAT(out.str(), HasSubstr("[busy]"));
    EXPECT_THAT(out.str(), Not(HasSubstr("[idle]")));

    out.str("");
    view.Draw(panel.Controls());  // nothing told of a change since
    EXPECT_EQ(out.str(), "");

    panel.Run(*ParseCommand("use idle", Dialect::Scenario));
    panel.Run(*ParseCommand("destroy", Dialect::Scenario));
    view.Draw(panel.Controls());
    EXPECT_THAT(out.str(), Not(HasSubstr("destroyed")));
    view.DrawAll(panel.Controls());
    EXPECT_THAT(out.str(), HasSubstr("[idle] destroyed"));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tarvik::panel
