// The unit's event log as the control writes it: the fresh-start word and the lines.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class EventLogTest : public ControlTest {
 protected:
  void SetUp() override {
    Init();
    loop.SetTimeOfDay(std::chrono::hours(8) + std::chrono::minutes(15) + std::chrono::seconds(6));
  }
  void Write(const std::string& text) { TarvikTestAccess::LogSchreiben(Ctl(), text); }
};

TEST_F(EventLogTest, FreshStartWordEmptiesTheFileAnyOtherTextIsAppended) {
  const struct {
    const char* text;
    std::vector<std::string> lines;  // after a repeated Init (the start-up timer is on) and "x"
  } rows[] = {
      {"neu", {"08:15:06"}},
      {"NEU", {"08:15:06"}},
      {"Neu", {"08:15:06"}},
      {" neu", {"08:00:00", "08:00:00 Tarvik.InitLet A True 2000", "08:15:06 x", "08:15:06  neu"}},
      {"neu ", {"08:00:00", "08:00:00 Tarvik.InitLet A True 2000", "08:15:06 x", "08:15:06 neu "}},
      {"", {"08:00:00", "08:00:00 Tarvik.InitLet A True 2000", "08:15:06 x", "08:15:06 "}},
  };
  for (const auto& r : rows) {
    loop.SetTimeOfDay(std::chrono::hours(8));
    Init();
    loop.SetTimeOfDay(std::chrono::hours(8) + std::chrono::minutes(15) + std::chrono::seconds(6));
    Write("x");
    Write(r.text);
    EXPECT_THAT(LogLines(), ElementsAreArray(r.lines)) << '"' << r.text << '"';
  }
}

TEST_F(EventLogTest, AppendingToAMissingFileCreatesItWithAFullLine) {
  std::filesystem::remove(LogPath());
  Write("Tarvik.TimerStart_Timer");
  EXPECT_THAT(LogLines(), ElementsAre("08:15:06 Tarvik.TimerStart_Timer"));
}

TEST_F(EventLogTest, NameFollowsTheDesignationAndNumber) {
  for (auto [nummer, bezeichnung, file] :
       {std::tuple{int16_t{2}, "", "/OcxHotMelt__2.log"}, {int16_t{-3}, "M1", "/OcxHotMelt_M1_-3.log"}}) {
    Init(nummer, 0, bezeichnung);
    EXPECT_TRUE(std::filesystem::exists(tempDir + file)) << file;
  }
}

// In a folder that others can write to, a link at the log's name must not make the
// control empty and fill the file it points to. Each line refused is a failed open of
// the log: reported by Init and the start-up tick, dropped by the probes, and the control
// comes up and supervises the unit as with any log it cannot write.
TEST_F(EventLogTest, ALinkAtTheLogsNameIsNotWrittenThroughTheReportsGoOutTheControlServesOn) {
  const std::string target = tempDir + "/precious";
  std::ofstream(target) << "root's own";
  std::filesystem::remove(LogPath());
  std::filesystem::create_symlink(target, LogPath());
  reports.clear();
  Init();
  Run(std::chrono::seconds(40));  // the start-up, the first probes and a re-probe
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's own");
  EXPECT_TRUE(std::filesystem::is_symlink(LogPath()));
  EXPECT_THAT(ReportNames(),
              ElementsAre("Tarvik.InitLet", "Tarvik.InitLet", "Tarvik.TimerStart_Timer"));
  for (const Report& r : reports) EXPECT_EQ(r.number, 75.0);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
  EXPECT_EQ(Pv("_hm_zustand").ToInteger(), kVerbunden);
}

TEST_F(EventLogTest, LinesAfterMidnightCarryNoDate) {
  loop.SetTimeOfDay(std::chrono::hours(24) - std::chrono::seconds(1));
  Write("a");
  loop.Consume(std::chrono::seconds(2));
  Write("b");
  const auto lines = LogLines();
  EXPECT_EQ(lines[lines.size() - 2], "23:59:59 a");
  EXPECT_EQ(lines.back().substr(0, 9), "00:00:01 ");
}

}  // namespace
}  // namespace tarvik
