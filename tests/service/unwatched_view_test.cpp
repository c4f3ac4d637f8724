// Unwatched, the view's output grows with what changes on the panel, not with the
// seconds: a connected unit's probes (each renews the time in its status text) print
// nothing, a unit that stays down prints its cycle of retries at its 1st, 2nd, 4th, 8th
// ... turn, and a unit that comes back, or fails anew after that, always prints. The
// reports go to their own stream; in the journal every line carries its priority.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "script/script.h"
#include "support/scratch_dir.h"
#include "terminal/picture_repeats.h"
#include "terminal/terminal_view.h"

namespace tarvik::panel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// One control on a virtual clock, drawn each second as the real-time panel's view draws
// it soon after each change, into an unwatched view.
class UnwatchedViewTest : public ::testing::Test {
 protected:
  static PanelSetup InFolder(const ScratchDir& dir) {
    PanelSetup setup;
    setup.appDir = (dir.path / "Ocx").string();
    return setup;
  }
  static ViewStreams Streams(std::ostream& view, std::ostream& reports, bool journal) {
    ViewStreams s;
    s.view = &view;
    s.reports = &reports;
    s.viewJournal = s.reportJournal = journal;
    s.everyChange = false;
    return s;
  }
  void Run(const std::string& line) { panel_.Run(*ParseCommand(line, Dialect::Scenario)); }
  // The lines printed while the clock runs on for `d`.
  std::vector<std::string> RunFor(std::chrono::seconds d) {
    out_.str("");
    for (auto s = 0s; s < d; ++s) {
      loop_.RunFor(1s);
      view_.Draw(panel_.Controls());
    }
    return Lines(out_.str());
  }

  ScratchDir dir_;
  VirtualLoop loop_;
  Tracer tracer_{loop_, nullptr};
  Panel panel_{loop_, tracer_, InFolder(dir_)};
  std::ostringstream out_, reports_;
  TerminalView view_{Streams(out_, reports_, false), loop_};
};

TEST_F(UnwatchedViewTest, ProbesPrintNothingAndALastingFaultPrintsItsRetriesAtDoublingCounts) {
  panel_.Add("1");
  Run("init 1 0 M1");
  view_.Draw(panel_.Controls());
  const std::vector<std::string> start = RunFor(10s);
  ASSERT_FALSE(start.empty());
  EXPECT_THAT(start.back(), HasSubstr("lamp Verbunden"));

  // Ten minutes connected: twenty probes, each with a new time in the status text.
  EXPECT_THAT(RunFor(600s), ::testing::IsEmpty());

  // Down for two hours: about 180 turns of ten attempts and thirty seconds' countdown.
  Run("unit down");
  const std::vector<std::string> down = RunFor(7200s);
  EXPECT_THAT(down.front(), HasSubstr("lamp Gestoert"));
  EXPECT_THAT(down.front(), HasSubstr("Verbindung ist spontan wech"));
  // The two pictures of a turn, each at its 1st, 2nd, 4th, ..., 128th showing; the first
  // failure and the first attempts after it differ from the rest by their error text.
  EXPECT_GE(down.size(), 10u);
  EXPECT_LE(down.size(), 22u) << out_.str();
  EXPECT_THAT(out_.str(), HasSubstr("  x128\n"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("  x3\n")));

  // Back: it shows at once, and the next failure shows again in full.
  Run("unit up");
  const std::vector<std::string> back = RunFor(60s);
  ASSERT_FALSE(back.empty());
  EXPECT_THAT(back.back(), HasSubstr("lamp Verbunden"));
  Run("unit down");
  const std::vector<std::string> again = RunFor(60s);
  ASSERT_FALSE(again.empty());
  EXPECT_THAT(again.front(), HasSubstr("lamp Gestoert"));
  EXPECT_THAT(again.front(), Not(HasSubstr("  x")));
  EXPECT_EQ(reports_.str(), "");
}

// In the journal the view's lines carry their priority (a disturbed link a warning, a
// connected one a notice, the rest information), the reports the error priority on their
// own stream, and nothing of a report reaches the view's.
TEST_F(UnwatchedViewTest, InTheJournalEachLineCarriesItsPriorityAndReportsTheirOwnStream) {
  std::ostringstream view, reports;
  TerminalView journal(Streams(view, reports, true), loop_);
  panel_.Add("1");
  Run("init 1 0 M1");
  journal.Note("panel up");
  for (int s = 0; s < 10; ++s) {
    loop_.RunFor(1s);
    journal.Draw(panel_.Controls());
  }
  Run("unit down");
  for (int s = 0; s < 35; ++s) {
    loop_.RunFor(1s);
    journal.Draw(panel_.Controls());
  }
  journal.Report(21001, "not connected", "Tarvik.AufträgeAbarbeiten", "Tarvik", true);
  journal.Problem("unknown command 'frob'");
  const std::vector<std::string> lines = Lines(view.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), ::testing::StartsWith("<6>"));
  for (const std::string& l : lines) {
    EXPECT_THAT(l, ::testing::MatchesRegex("<[4-6]>.*")) << l;
    if (l.find("lamp Verbunden") != std::string::npos) {
      EXPECT_EQ(l.substr(0, 3), "<5>") << l;
    }
    if (l.find("lamp Gestoert") != std::string::npos) {
      EXPECT_EQ(l.substr(0, 3), "<4>") << l;
    }
    EXPECT_THAT(l, Not(HasSubstr("! error")));
  }
  EXPECT_THAT(view.str(), HasSubstr("lamp Gestoert"));
  EXPECT_THAT(lines.back(), ::testing::StartsWith("<4>? unknown command"));
  EXPECT_THAT(reports.str(), ::testing::MatchesRegex(
                                 "<3>[0-9:]+ ! error 21001 not connected "
                                 "\\(Tarvik.AufträgeAbarbeiten\\) Tarvik\n"));
}

// The counting itself, on pictures made by hand: a cycle of two pictures, then the link
// back, then the same failure again.
TEST(PictureRepeats, ACycleIsCountedUntilAPictureOutsideItEndsIt) {
  auto picture = [](Color lamp, const std::string& error, const std::string& status) {
    ControlPicture p;
    p.name = "1";
    p.lamp = lamp;
    p.errorText = error;
    p.commText = status;
    return p;
  };
  const ControlPicture trying = picture(kLampConnecting, "Abbruch", "Verbindungsaufbau 10");
  const ControlPicture waiting = picture(kLampDisturbed, "Abbruch", "gestört, nächster Aufbau:00:29");
  const ControlPicture other = picture(kLampDisturbed, "anders", "gestört, nächster Aufbau:00:29");
  const ControlPicture up = picture(kLampConnected, "Abbruch", "12:00:00 verbindung testen");
  PictureRepeats repeats;
  std::vector<int> counts;
  for (int turn = 0; turn < 8; ++turn)
    for (const ControlPicture* p : {&trying, &waiting}) counts.push_back(repeats.Count(*p));
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 2, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 8, 8}));
  // Another error text is another picture; its status text never matters.
  EXPECT_EQ(repeats.Count(other), 1);
  ControlPicture laterTry = trying;
  laterTry.commText = "Verbindungsaufbau 3";
  EXPECT_EQ(repeats.Count(laterTry), 0);  // the 9th
  EXPECT_EQ(repeats.Count(up), 1);
  EXPECT_EQ(repeats.Count(up), 1);
  EXPECT_EQ(repeats.Count(waiting), 1);
  // Other controls keep cycles of their own.
  ControlPicture second = waiting;
  second.name = "2";
  EXPECT_EQ(repeats.Count(second), 1);
  EXPECT_EQ(repeats.Count(waiting), 2);
}

}  // namespace
}  // namespace tarvik::panel
