// The panel's built-in units, one per unit number: the unit commands with and without a
// number, the folder given as --app-dir, and the countdown of a unit that never answers
// as its scenario's trace shows it.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "panel/panel.h"
#include "panel/scenario.h"

namespace tarvik::panel {
namespace {

TEST(UnitCommandTest, AnOptionalUnitNumberPicksOneUnit) {
  struct Row {
    const char* line;
    CommandKind kind;
    std::optional<int16_t> unit;
  };
  const Row rows[] = {
      {"unit down", CommandKind::UnitDown, std::nullopt},
      {"unit 2 down", CommandKind::UnitDown, 2},
      {"unit -3 latency 50", CommandKind::UnitLatency, -3},
      {"unit +7 error-next 5 \"x\"", CommandKind::UnitErrorNext, 7},
      {"unit 0 settemp i16[0..29]=150", CommandKind::UnitSetTemp, 0},
      {"unit 2 get version", CommandKind::UnitGet, 2},
  };
  for (const Row& r : rows) {
    const auto c = ParseCommand(r.line, Dialect::Scenario);
    ASSERT_TRUE(c) << r.line;
    EXPECT_EQ(c->kind, r.kind) << r.line;
    EXPECT_EQ(c->unit, r.unit) << r.line;
  }
  for (const char* bad : {"unit 2", "unit 40000 down", "unit 2 3 down", "unit 2x down"})
    EXPECT_THROW(ParseCommand(bad, Dialect::Scenario), CommandError) << bad;
}

class BuiltinUnitsTest : public ::testing::Test {
 protected:
  BuiltinUnitsTest() {
    char pattern[] = "/tmp/tarvik-units-test-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~BuiltinUnitsTest() override {
    panel_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Panel& GetPanel(const std::string& appDir) {
    PanelSetup setup;
    setup.appDir = appDir;
    panel_ = std::make_unique<Panel>(loop_, tracer_, setup);
    panel_->Add("1");
    return *panel_;
  }
  // Carries out the lines of a script, which must be valid.
  void Run(const std::string& script) {
    std::istringstream in(script);
    Script s = ParseScript(in);
    for (const auto& e : s.errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
    RunCommands(s.commands, loop_, *panel_);
  }
  int16_t State(const std::string& control) {
    for (const auto& pc : panel_->Controls())
      if (pc->name == control) return pc->control->State().KommZustand;
    ADD_FAILURE() << "no control " << control;
    return -1;
  }

  std::string dir_;
  VirtualLoop loop_;
  Tracer tracer_{loop_, nullptr};
  std::unique_ptr<Panel> panel_;
};

TEST_F(BuiltinUnitsTest, AFaultOfOneUnitLeavesTheOtherAlone) {
  GetPanel(dir_ + "/Ocx");
  Run("init 1 0 M1\nnew 2\ninit 2 0 M1\nunit 2 down\nwait 15s\n");
  EXPECT_EQ(State("1"), kVerbunden);
  EXPECT_EQ(State("2"), kGestoert);
  const SimulatedUnits& units = *panel_->GetSimulatedUnits();
  EXPECT_EQ(units.Made().size(), 2u);
  EXPECT_EQ(units.Made().at(2)->reads, 10);  // ten attempts, all refused

  // Without a number the command reaches every unit, and so unit 1 too.
  Run("unit down\nwait 35s\n");
  EXPECT_EQ(State("1"), kGestoert);
  Run("unit up\nwait 45s\n");
  EXPECT_EQ(State("1"), kVerbunden);
  EXPECT_EQ(State("2"), kVerbunden);
}

TEST_F(BuiltinUnitsTest, AFaultBeforeInitReachesTheUnitsMadeLater) {
  GetPanel(dir_ + "/Ocx");
  Run("unit settemp i16[0..29]=150\nunit 3 settemp i16[0..29]=130\nunit 1 down\n"
      "init 1 0 M1\nnew 2\ninit 2 0 M1\nwait 5s\n");
  EXPECT_EQ(State("1"), kAufbau);
  EXPECT_EQ(State("2"), kVerbunden);
  // `unit get` reads the selected control's unit unless it names one.
  auto temp = [this](const std::string& line) {
    const auto a = panel_->Run(*ParseCommand(line, Dialect::Scenario));
    return std::make_pair(a->what, a->value.Array().At({0}).ToInteger());
  };
  EXPECT_EQ(temp("unit get settemp"), std::make_pair(std::string("unit settemp"), int16_t{150}));
  EXPECT_EQ(temp("unit 3 get settemp"),
            std::make_pair(std::string("unit 3 settemp"), int16_t{130}));
}

TEST_F(BuiltinUnitsTest, AFolderWithATrailingSeparatorKeepsTheLogBesideIt) {
  struct Row {
    std::string given;
    std::string folder;
  };
  const Row rows[] = {
      {dir_ + "/Ocx", dir_ + "/Ocx"},
      {dir_ + "/Ocx/", dir_ + "/Ocx"},
      {dir_ + "/Ocx//", dir_ + "/Ocx"},
      {"/", "/"},  // only the root keeps its separator, and the log inside it
  };
  for (const Row& r : rows)
    EXPECT_EQ(GetPanel(r.given).GetModule().ApplicationPath(), r.folder) << r.given;

  GetPanel(dir_ + "/Ocx/");
  Run("init 1 0 M1\nappdir Ocx2/\ninit 2 0 M1\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/OcxHotMelt_M1_1.log"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Ocx2HotMelt_M1_2.log"));
}

// The countdown of unit_never_answers.scn: the tick that reaches 0 (43 s) and the next
// one show 00:00, and so does a third, which runs inside the yield of the start-up
// handler at 45 s before that handler switches the start-up timer off.
TEST(UnitNeverAnswersTrace, ThreeTicksShowZeroBeforeTheRestart) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "unit_never_answers.trace";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  // Each tick begins by reading the state variable; the status text it shows is the last
  // one written up to its end (a tick that changes nothing writes none).
  struct Tick {
    int64_t t;
    std::string status;
    bool inStartUp;
  };
  std::vector<Tick> ticks;
  std::string status;
  int startUps = 0;
  bool inStartUp = false;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json l = nlohmann::json::parse(line);
    const std::string ev = l["ev"];
    if (ev == "log" && std::string(l["line"]).ends_with("Tarvik.TimerStart_Timer")) {
      ++startUps;
      inStartUp = true;
    }
    // The start-up handler goes on from its yield: the restart.
    if (ev == "enabled" && l["name"] == "TimerStart" && l["value"] == false) {
      if (startUps == 2) break;
      inStartUp = false;
    }
    if (ev == "pv.read" && std::string(l["name"]).ends_with("_hm_zustand1>"))
      ticks.push_back({l["t"], status, inStartUp});
    if (ev == "text" && l["name"] == "KommText") {
      status = l["text"];
      if (!ticks.empty()) ticks.back().status = status;
    }
  }
  std::vector<std::pair<int64_t, bool>> zero;  // time, inside the start-up handler
  for (const Tick& t : ticks)
    if (t.status.ends_with("00:00")) zero.emplace_back(t.t, t.inStartUp);
  EXPECT_THAT(zero, ::testing::ElementsAre(std::pair{int64_t{43000}, false},
                                           std::pair{int64_t{44000}, false},
                                           std::pair{int64_t{45000}, true}));
}

}  // namespace
}  // namespace tarvik::panel
