// The connection cycle end to end, on the virtual clock: Init at 08:00:00, the start-up
// at 2 s, ticks every second from 3 s, the first attempt at 3.2 s.
#include <gmock/gmock.h>

#include <algorithm>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

using std::chrono::seconds;
using ::testing::Each;
using ::testing::HasSubstr;

class TimelineTest : public ControlTest {
 protected:
  SimulatedUnit& unit() { return scratch.unit(2); }  // the unit init() gives
  // Runs to `t` ms after Init (Init happens at 0).
  void at(int64_t t) { loop.runUntil(Millis(t)); }
  int logCount(const std::string& text) {
    int n = 0;
    for (const auto& l : logLines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(TimelineTest, UnitThatAnswersAtOnceIsConnectedAtTheFirstAttempt) {
  init();
  at(2999);
  EXPECT_EQ(ctl().state().KommZustand, kAufbau);
  EXPECT_TRUE(ctl().surface().CommandReset.Enabled());
  EXPECT_EQ(view(), "lamp=black status='' error=''");
  at(3000);
  EXPECT_EQ(view(), "lamp=yellow status='Verbindungsaufbau 10' error=''");
  EXPECT_EQ(pv("_hm_zustand").toInteger(), kAufbau);
  at(3200);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
  EXPECT_EQ(ctl().state().AufbauVersuche, 9);
  EXPECT_FALSE(ctl().surface().TimerVerbindungsAufbau.Enabled());
  at(4000);
  EXPECT_EQ(view(), "lamp=green status='08:00:03 verbindung testen' error=''");
  EXPECT_EQ(pv("_hm_zustand").toInteger(), kVerbunden);
  EXPECT_EQ(logLines().back(), "08:00:03 Tarvik.LebensZeichen A #HotmeltTest\\Version True");
  EXPECT_EQ(logLines()[2], "08:00:02 Tarvik.TimerStart_Timer");
  EXPECT_TRUE(reports.empty());
}

TEST_F(TimelineTest, UnitThatNeverAnswersGivesUpAfterTenProbesAndRestartsThirtySecondsLater) {
  unit().down();
  init();
  at(13000);  // nine probes
  EXPECT_EQ(view(), "lamp=yellow status='Verbindungsaufbau 1' error=''");
  at(14000);  // the tenth probe, then the tick
  EXPECT_EQ(ctl().state().KommZustand, kGestoert);
  EXPECT_EQ(ctl().state().FehlerMeldung, "Abbruch beim Kommaufbau");
  EXPECT_EQ(logCount("#HotmeltTest\\Version False"), 10);
  EXPECT_EQ(view(), "lamp=darkred status='gestört, nächster Aufbau:00:29' error='Abbruch beim Kommaufbau'");
  at(43000);  // the 30th tick reaches 0 and requests the restart
  EXPECT_EQ(status(), "gestört, nächster Aufbau:00:00");
  EXPECT_TRUE(ctl().surface().TimerStart.Enabled());
  at(44000);  // requested again: the running period is kept
  EXPECT_EQ(status(), "gestört, nächster Aufbau:00:00");
  EXPECT_EQ(logCount("Tarvik.TimerStart_Timer"), 1);
  at(45000);
  EXPECT_EQ(logCount("Tarvik.TimerStart_Timer"), 2);
  EXPECT_EQ(ctl().state().KommZustand, kAufbau);
  at(46000);
  EXPECT_EQ(view(), "lamp=yellow status='Verbindungsaufbau 10' error='Abbruch beim Kommaufbau'");
  EXPECT_TRUE(reports.empty());
}

TEST_F(TimelineTest, HangingUnitStretchesTheAttemptsByTheProbesTimeout) {
  unit().hang();
  init();
  at(3200);  // the first probe takes 3 s of the timeout
  EXPECT_EQ(loop.now(), Millis(6200));
  at(7399);
  EXPECT_EQ(ctl().state().AufbauVersuche, 9);
  at(7400);  // 1200 ms after the probe returned
  EXPECT_EQ(ctl().state().AufbauVersuche, 8);
}

TEST_F(TimelineTest, UnitThatAnswersOnlyAtTheTenthAttemptConnects) {
  unit().down();
  init();
  at(3200 + 8 * 1200);
  unit().up();
  at(3200 + 9 * 1200);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
  EXPECT_EQ(ctl().state().AufbauVersuche, 0);
  EXPECT_EQ(ctl().state().FehlerMeldung, "");
}

TEST_F(TimelineTest, ConnectedWithoutRequestsServesOrdersOnTwentyNineTicksAndProbesOnTheThirtieth) {
  init();
  at(3200);
  const int probes = unit().reads;
  store->readNames.clear();
  at(3200 + 29 * 1000);  // ticks 1 to 29
  EXPECT_EQ(unit().reads, probes);
  EXPECT_EQ(std::count(store->readNames.begin(), store->readNames.end(), pvName("_hm_send")), 29);
  at(33000);  // tick 30 probes
  EXPECT_EQ(unit().reads, probes + 1);
  EXPECT_EQ(ctl().state().Restzeit, 30.0);
  EXPECT_EQ(status(), "08:00:03 verbindung testen");  // the new text shows from the next tick
  at(34000);
  EXPECT_EQ(status(), "08:00:33 verbindung testen");
}

TEST_F(TimelineTest, FalseProbeWhileConnectedDropsTheLinkAndRestartsTwoSecondsLater) {
  init();
  at(32000);
  unit().setVersion(Variant(VariantArray(VarType::Integer, {{0, 1}})));  // {0, 0}
  at(33000);
  EXPECT_EQ(ctl().state().KommZustand, kGestoert);
  EXPECT_EQ(view(), "lamp=green status='08:00:03 verbindung testen' error=''");
  EXPECT_TRUE(ctl().surface().TimerStart.Enabled());
  at(34000);
  EXPECT_EQ(view(), "lamp=darkred status='gestört, nächster Aufbau:00:00' error='Verbindung ist spontan wech'");
  at(35000);
  EXPECT_EQ(ctl().state().KommZustand, kAufbau);
  unit().setVersion(Int16Array(2, 1));
  at(38000);
  EXPECT_EQ(view(), "lamp=green status='08:00:36 verbindung testen' error='Verbindung ist spontan wech'");
}

TEST_F(TimelineTest, ResetDuringEstablishmentStartsTheCountAgain) {
  unit().down();
  init();
  at(6000);
  EXPECT_EQ(status(), "Verbindungsaufbau 7");
  ASSERT_TRUE(ctl().click("CommandReset"));
  EXPECT_FALSE(ctl().surface().CommandReset.Enabled());
  EXPECT_FALSE(ctl().click("CommandReset"));  // disabled now
  at(8000);
  EXPECT_TRUE(ctl().surface().CommandReset.Enabled());
  EXPECT_EQ(ctl().state().AufbauVersuche, 10);
  at(9000);
  EXPECT_EQ(status(), "Verbindungsaufbau 10");
}

TEST_F(TimelineTest, ResetWhileConnectedMirrorsStateOneBeforeTheFirstAttempt) {
  init();
  at(10000);
  ctl().click("CommandReset");
  at(12000);
  EXPECT_EQ(ctl().state().KommZustand, kAufbau);
  at(13000);
  EXPECT_EQ(pv("_hm_zustand").toInteger(), kAufbau);
  EXPECT_EQ(lamp(), "yellow");
  at(13200);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
}

TEST_F(TimelineTest, ErrorTextSurvivesStartUpsAndReconnection) {
  unit().down();
  init();
  at(45000);  // failed cycle, then the next start-up
  unit().up();
  at(46000);
  EXPECT_EQ(view(), "lamp=yellow status='Verbindungsaufbau 10' error='Abbruch beim Kommaufbau'");
  at(47000);
  EXPECT_EQ(view(), "lamp=green status='08:00:46 verbindung testen' error='Abbruch beim Kommaufbau'");
}

TEST_F(TimelineTest, StateWrittenByAnotherScreenIsReplacedAtTheNextTick) {
  init();
  at(5000);
  CountingObserver seen;
  ctl().setSurfaceObserver(&seen);
  setPv("_hm_zustand", Variant::Integer(5));
  at(6000);
  EXPECT_EQ(pv("_hm_zustand").toInteger(), kVerbunden);
  EXPECT_EQ(seen.fills, 1);
  at(9000);
  EXPECT_EQ(seen.fills, 1);
  ctl().setSurfaceObserver(nullptr);
}

TEST_F(TimelineTest, SteadyTickReadsTheStoreAndWritesNothing) {
  init();
  at(5000);
  CountingObserver seen;
  ctl().setSurfaceObserver(&seen);
  const int reads = store->reads, writes = store->writes;
  at(15000);
  // Per tick: the state variable and the two request flags.
  EXPECT_EQ(store->reads - reads, 10 * 3);
  EXPECT_EQ(store->writes - writes, 0);
  EXPECT_EQ(seen.texts + seen.fills, 0);
  ctl().setSurfaceObserver(nullptr);
}

TEST_F(TimelineTest, LabelInOtherLetterCaseIsRewritten) {
  init();
  at(5000);
  ASSERT_EQ(status(), "08:00:03 verbindung testen");
  TarvikTestAccess::surface(ctl()).KommText.setText("08:00:03 VERBINDUNG testen");
  at(6000);
  EXPECT_EQ(status(), "08:00:03 verbindung testen");
}

TEST_F(TimelineTest, FailingStateReadCountsAsZeroAndFailingWriteIsRetriedEachTick) {
  init();
  at(5000);
  store->failRead.emplace(pvName("_hm_zustand"), RuntimeError(13));
  at(6000);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 13.0);
  EXPECT_THAT(reportNames(), Each(std::string("Tarvik.Timer500_Timer")));
  store->failRead.clear();
  store->failWrite.emplace(pvName("_hm_zustand"), RuntimeError(75));
  setPv("_hm_zustand", Variant::Integer(0));
  at(9000);
  EXPECT_EQ(reports.size(), 1u + 3u);  // every tick tries again
  store->failWrite.clear();
  at(10000);
  EXPECT_EQ(pv("_hm_zustand").toInteger(), kVerbunden);
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(TimelineTest, StartUpAfterTeardownSwitchesNothingOn) {
  init();
  at(1000);
  ctl().Terminate(true);
  TarvikTestAccess::surface(ctl()).TimerStart.setEnabled(true);  // as the Reset button could
  at(3000);
  EXPECT_EQ(ctl().state().KommZustand, kAufbau);
  EXPECT_TRUE(ctl().surface().CommandReset.Enabled());
  EXPECT_FALSE(ctl().surface().Timer500.Enabled());
  EXPECT_FALSE(ctl().surface().TimerVerbindungsAufbau.Enabled());
  EXPECT_FALSE(ctl().surface().TimerStart.Enabled());
}

TEST_F(TimelineTest, UnwritableLogDuringStartUpIsReportedAndTheStartUpGoesOn) {
  init();
  module.setApplicationPath(tempDir + "/gone/Ocx");
  at(2000);
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(reportNames()[0], "Tarvik.TimerStart_Timer");
  at(3200);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
  EXPECT_EQ(reports.size(), 1u);  // the probe's lost log line is not reported
}

}  // namespace
}  // namespace tarvik
