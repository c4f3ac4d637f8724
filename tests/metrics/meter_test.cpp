// The counts in virtual time: a panel of two controls on the built-in units, with no
// trace written (so that nothing rests on the trace's attribution), its meter asked on
// the loop's thread as the HTTP thread's request is answered there.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "metrics/metrics_meter.h"
#include "support/scratch_dir.h"
#include "panel/scenario.h"

namespace tarvik::panel {
namespace {

// The panel's own memory, which leaves out the control's reset of a request flag while
// `leaveOut` says so, as a broker's store does when another screen's newer value stands:
// it answers Boolean false, and the flag stays set.
class LeavingOutStore : public ProcessVariablesWrapper {
 public:
  explicit LeavingOutStore(const bool& leaveOut) : ProcessVariablesWrapper(memory_), leaveOut_(leaveOut) {}
  Variant WriteValue(const std::string& name, const Variant& value) override {
    if (leaveOut_ && name.find("_hm_send") != std::string::npos) return Variant::Boolean(false);
    return ProcessVariablesWrapper::WriteValue(name, value);
  }

 private:
  MemoryProcessVariables memory_;
  const bool& leaveOut_;
};

class MeterTest : public ::testing::Test {
 protected:
  MeterTest() {
    meter_ = std::make_shared<MetricsMeter>([this] { return loop_.Now(); });
    PanelSetup setup;
    setup.appDir = (dir_.path / "Ocx").string();
    setup.meter = meter_;
    setup.store = [this] { return std::make_unique<LeavingOutStore>(leaveOut_); };
    panel_.emplace(loop_, tracer_, setup);
    AddUnitControls(*panel_, {1, 2}, 0, "M1");
  }
  // The panel's end writes its controls' last log lines into the folder, which goes last.
  ~MeterTest() override { panel_.reset(); }

  // `script` on the control of unit `unit`.
  void On(int16_t unit, const std::string& script) {
    panel_->Select(std::to_string(unit));
    Run(script);
  }
  void Run(const std::string& script) {
    std::istringstream in(script);
    const Script s = ParseScript(in);
    for (const auto& e : s.errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
    RunCommands(s.commands, loop_, *panel_);
  }
  const UnitSnapshot& Unit(int16_t number) {
    snapshot_ = meter_->Take();
    for (const UnitSnapshot& u : snapshot_.units)
      if (u.unit == number) return u;
    throw std::runtime_error("no unit " + std::to_string(number));
  }

  ScratchDir dir_;
  bool leaveOut_ = false;
  VirtualLoop loop_;
  Tracer tracer_{loop_, nullptr};
  std::shared_ptr<MetricsMeter> meter_;
  std::optional<Panel> panel_;
  PanelSnapshot snapshot_;
};

TEST_F(MeterTest, ProbesAreCountedAndTimedPerUnit) {
  Run("unit 2 latency 200\nwait 5s\n");
  EXPECT_EQ(Unit(1).state, 3);
  EXPECT_EQ(Unit(2).state, 3);
  // The link's first probe; the steady ticks that follow probe nothing.
  EXPECT_EQ(Unit(1).counts.probes, 1u);
  const LatencyHistogram& slow = Unit(2).counts.probeSeconds;
  EXPECT_EQ(slow.count, 1u);
  EXPECT_DOUBLE_EQ(slow.sum, 0.2);
  EXPECT_EQ(slow.counts[7], 1u) << "in the bucket up to 0.25 s";
  EXPECT_EQ(Unit(1).counts.probeSeconds.counts[0], 1u);

  // Down: the heartbeat 30 s after the link came up fails, and the link falls.
  Run("unit 2 down\nwait 29.5s\n");
  EXPECT_EQ(Unit(2).state, 2);
  EXPECT_EQ(Unit(2).counts.probes, 2u);
  EXPECT_EQ(Unit(2).counts.probeErrors, 1u);
  EXPECT_EQ(Unit(1).counts.probeErrors, 0u);
  EXPECT_EQ(Unit(1).counts.probes, 2u);
}

TEST_F(MeterTest, RequestsEndServedOrFailedOnce) {
  Run("wait 5s\n");
  On(1, "pv set _hm_settemp i16[0..19]=170\npv set _hm_send true\nwait 2s\n");
  On(2, "pv set _hm_settemp i16[0..19]=0\npv set _hm_read true\nwait 2s\n");
  EXPECT_EQ(Unit(1).counts.requestsServed, 1u);
  EXPECT_EQ(Unit(2).counts.requestsServed, 1u);
  EXPECT_EQ(Unit(1).counts.requestsFailed + Unit(2).counts.requestsFailed, 0u);

  // Nineteen elements: the shape check drops the link, and the request waits for it.
  On(1, "pv set _hm_settemp i16[0..18]=170\npv set _hm_send true\nwait 2s\n");
  EXPECT_EQ(Unit(1).state, 2);
  EXPECT_EQ(Unit(1).counts.requestsFailed, 1u);
  EXPECT_EQ(Unit(1).counts.requestsServed, 1u);

  // A device that fails the transfer's read, on the other unit.
  On(2, "unit 2 error-next 20001 \"gone\"\npv set _hm_read true\nwait 2s\n");
  EXPECT_EQ(Unit(2).counts.requestsFailed, 1u);
  EXPECT_EQ(Unit(2).state, 2);
  // Back with the next cycle: the request still set is served then.
  Run("wait 10s\n");
  EXPECT_EQ(Unit(2).state, 3);
  EXPECT_EQ(Unit(2).counts.requestsServed, 2u);
  EXPECT_EQ(Unit(2).counts.requestsFailed, 1u);
}

// A reset that the store left out is no served request: the control serves it again.
TEST_F(MeterTest, ARequestWhoseResetTheStoreLeftOutIsServedOnceWhenItIsMade) {
  Run("wait 5s\n");
  On(1, "pv set _hm_settemp i16[0..19]=170\npv set _hm_send true\n");
  leaveOut_ = true;
  Run("wait 3s\n");
  EXPECT_EQ(panel_->Store().Screens().ReadValue(ProcessVariableName("M1", 1, "_hm_send")).ToDouble(), -1.0)
      << "the reset was left out";
  EXPECT_EQ(Unit(1).counts.requestsServed, 0u);
  EXPECT_EQ(Unit(1).counts.requestsFailed, 0u);
  leaveOut_ = false;
  Run("wait 3s\n");
  EXPECT_EQ(Unit(1).counts.requestsServed, 1u);
  EXPECT_EQ(Unit(1).counts.requestsFailed, 0u);
}

TEST_F(MeterTest, ReportsCountByNumberForTheUnitWhoseControlMadeThem) {
  Run("wait 5s\n");
  On(2, "pv fail read _hm_send 7 \"store gone\"\nwait 3s\npv heal\nwait 2s\n");
  const auto& reports = Unit(2).counts.reports;
  ASSERT_TRUE(reports.count(7));
  EXPECT_GE(reports.at(7), 2u) << "one per tick while the read failed";
  EXPECT_TRUE(Unit(1).counts.reports.empty());
  EXPECT_TRUE(snapshot_.panelReports.empty());
  // The memory store is there from the start.
  EXPECT_TRUE(snapshot_.storeConnected);
  EXPECT_TRUE(snapshot_.storeSynchronised);
}

TEST_F(MeterTest, AControlDestroyedLeavesTheSnapshot) {
  Run("wait 5s\n");
  On(2, "destroy\n");
  const PanelSnapshot s = meter_->Take();
  ASSERT_EQ(s.units.size(), 1u);
  EXPECT_EQ(s.units[0].unit, 1);
}

}  // namespace
}  // namespace tarvik::panel
