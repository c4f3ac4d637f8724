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

// At() takes absolute times, so calls within a test go forward; whatever is due at exactly `t` has
// run when it returns.
class TimelineTest : public ControlTest {
 protected:
  SimulatedUnit& Unit() { return scratch.Unit(2); }  // the unit init() gives
  // Runs to `t` ms after Init (Init happens at 0).
  void At(int64_t t) { loop.RunUntil(Millis(t)); }
  int LogCount(const std::string& text) {
    int n = 0;
    for (const auto& l : LogLines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

// The start-up at 2 s sets the state, but the surface and the store follow only with a tick. The
// first attempt at 3.2 s takes the count from 10 to 9 and connects, which the tick at 4 s then
// shows. The status keeps the probe's time in whole seconds, 08:00:03.
TEST_F(TimelineTest, UnitThatAnswersAtOnceIsConnectedAtTheFirstAttempt) {
  Init();
  At(2999);
  EXPECT_EQ(Ctl().State().KommZustand, kAufbau);
  EXPECT_TRUE(Ctl().GetSurface().CommandReset.Enabled());
  EXPECT_EQ(View(), "lamp=black status='' error=''");
  At(3000);
  EXPECT_EQ(View(), "lamp=yellow status='Verbindungsaufbau 10' error=''");
  EXPECT_EQ(Pv("_hm_zustand").ToInteger(), kAufbau);
  At(3200);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
  EXPECT_EQ(Ctl().State().AufbauVersuche, 9);
  EXPECT_FALSE(Ctl().GetSurface().TimerVerbindungsAufbau.Enabled());
  At(4000);
  EXPECT_EQ(View(), "lamp=green status='08:00:03 verbindung testen' error=''");
  EXPECT_EQ(Pv("_hm_zustand").ToInteger(), kVerbunden);
  EXPECT_EQ(LogLines().back(), "08:00:03 Tarvik.LebensZeichen A #HotmeltTest\\Version True");
  EXPECT_EQ(LogLines()[2], "08:00:02 Tarvik.TimerStart_Timer");
  EXPECT_TRUE(reports.empty());
}

// Probe n runs at 3200 + (n - 1) * 1200 ms, so the ninth is at 12800 and the tenth at 14000,
// together with a tick. That tick already counts down from 30 to 29; the 30th one, at 14000 + 29 *
// 1000 = 43000, reaches 0 and switches on the two-second start timer, which fires at 45000.
TEST_F(TimelineTest, UnitThatNeverAnswersGivesUpAfterTenProbesAndRestartsThirtySecondsLater) {
  Unit().Down();
  Init();
  At(13000);  // nine probes
  EXPECT_EQ(View(), "lamp=yellow status='Verbindungsaufbau 1' error=''");
  At(14000);  // the tenth probe, then the tick
  EXPECT_EQ(Ctl().State().KommZustand, kGestoert);
  EXPECT_EQ(Ctl().State().FehlerMeldung, "Abbruch beim Kommaufbau");
  EXPECT_EQ(LogCount("#HotmeltTest\\Version False"), 10);
  EXPECT_EQ(View(), "lamp=darkred status='gestört, nächster Aufbau:00:29' error='Abbruch beim Kommaufbau'");
  At(43000);  // the 30th tick reaches 0 and requests the restart
  EXPECT_EQ(Status(), "gestört, nächster Aufbau:00:00");
  EXPECT_TRUE(Ctl().GetSurface().TimerStart.Enabled());
  At(44000);  // requested again: the running period is kept
  EXPECT_EQ(Status(), "gestört, nächster Aufbau:00:00");
  EXPECT_EQ(LogCount("Tarvik.TimerStart_Timer"), 1);
  At(45000);
  EXPECT_EQ(LogCount("Tarvik.TimerStart_Timer"), 2);
  EXPECT_EQ(Ctl().State().KommZustand, kAufbau);
  At(46000);
  EXPECT_EQ(View(), "lamp=yellow status='Verbindungsaufbau 10' error='Abbruch beim Kommaufbau'");
  EXPECT_TRUE(reports.empty());
}

TEST_F(TimelineTest, HangingUnitStretchesTheAttemptsByTheProbesTimeout) {
  Unit().Hang();
  Init();
  At(3200);  // the first probe takes 3 s of the timeout
  // The probe blocks inside the loop, so the clock stands past the requested time: 3200 + 3000 =
  // 6200.
  EXPECT_EQ(loop.Now(), Millis(6200));
  At(7399);
  EXPECT_EQ(Ctl().State().AufbauVersuche, 9);
  At(7400);  // 1200 ms after the probe returned
  EXPECT_EQ(Ctl().State().AufbauVersuche, 8);
}

TEST_F(TimelineTest, UnitThatAnswersOnlyAtTheTenthAttemptConnects) {
  Unit().Down();
  Init();
  At(3200 + 8 * 1200);
  Unit().Up();
  // The tenth attempt takes the count to 0, yet its success decides: the control connects and no
  // give-up text is set.
  At(3200 + 9 * 1200);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
  EXPECT_EQ(Ctl().State().AufbauVersuche, 0);
  EXPECT_EQ(Ctl().State().FehlerMeldung, "");
}

TEST_F(TimelineTest, ConnectedWithoutRequestsServesOrdersOnTwentyNineTicksAndProbesOnTheThirtieth) {
  Init();
  At(3200);
  const int probes = Unit().reads;
  // Forgets the reads made before the link stood, so the count covers just the ticks from 4000 to
  // 32000 ms.
  store->readNames.clear();
  At(3200 + 29 * 1000);  // ticks 1 to 29
  EXPECT_EQ(Unit().reads, probes);
  EXPECT_EQ(std::count(store->readNames.begin(), store->readNames.end(), PvName("_hm_send")), 29);
  At(33000);  // tick 30 probes
  EXPECT_EQ(Unit().reads, probes + 1);
  EXPECT_EQ(Ctl().State().Restzeit, 30.0);
  EXPECT_EQ(Status(), "08:00:03 verbindung testen");  // the new text shows from the next tick
  At(34000);
  EXPECT_EQ(Status(), "08:00:33 verbindung testen");
}

TEST_F(TimelineTest, FalseProbeWhileConnectedDropsTheLinkAndRestartsTwoSecondsLater) {
  Init();
  At(32000);
  Unit().SetVersion(Variant(VariantArray(VarType::Integer, {{0, 1}})));  // {0, 0}
  At(33000);
  EXPECT_EQ(Ctl().State().KommZustand, kGestoert);
  // The tick drew the surface before its probe failed, so the lost link shows one tick later.
  EXPECT_EQ(View(), "lamp=green status='08:00:03 verbindung testen' error=''");
  EXPECT_TRUE(Ctl().GetSurface().TimerStart.Enabled());
  At(34000);
  EXPECT_EQ(View(), "lamp=darkred status='gestört, nächster Aufbau:00:00' error='Verbindung ist spontan wech'");
  At(35000);
  EXPECT_EQ(Ctl().State().KommZustand, kAufbau);
  Unit().SetVersion(Int16Array(2, 1));
  At(38000);
  EXPECT_EQ(View(), "lamp=green status='08:00:36 verbindung testen' error='Verbindung ist spontan wech'");
}

TEST_F(TimelineTest, ResetDuringEstablishmentStartsTheCountAgain) {
  Unit().Down();
  Init();
  At(6000);
  // Probes at 3200, 4400 and 5600 have failed by now: 10 - 3 = 7.
  EXPECT_EQ(Status(), "Verbindungsaufbau 7");
  ASSERT_TRUE(Ctl().Click("CommandReset"));
  EXPECT_FALSE(Ctl().GetSurface().CommandReset.Enabled());
  EXPECT_FALSE(Ctl().Click("CommandReset"));  // disabled now
  At(8000);
  EXPECT_TRUE(Ctl().GetSurface().CommandReset.Enabled());
  EXPECT_EQ(Ctl().State().AufbauVersuche, 10);
  // The first attempt after the new start-up is due at 9200, so this tick still shows the full
  // count.
  At(9000);
  EXPECT_EQ(Status(), "Verbindungsaufbau 10");
}

// The start-up comes at 12000 and the first attempt at 13200. The tick at 13000 falls between
// them, so the store gets the establishing state before the connected one.
TEST_F(TimelineTest, ResetWhileConnectedMirrorsStateOneBeforeTheFirstAttempt) {
  Init();
  At(10000);
  Ctl().Click("CommandReset");
  At(12000);
  EXPECT_EQ(Ctl().State().KommZustand, kAufbau);
  At(13000);
  EXPECT_EQ(Pv("_hm_zustand").ToInteger(), kAufbau);
  EXPECT_EQ(Lamp(), "yellow");
  At(13200);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
}

TEST_F(TimelineTest, ErrorTextSurvivesStartUpsAndReconnection) {
  Unit().Down();
  Init();
  At(45000);  // failed cycle, then the next start-up
  Unit().Up();
  At(46000);
  EXPECT_EQ(View(), "lamp=yellow status='Verbindungsaufbau 10' error='Abbruch beim Kommaufbau'");
  // The attempt at 46200 connected; lamp and status change, the old error text stays.
  At(47000);
  EXPECT_EQ(View(), "lamp=green status='08:00:46 verbindung testen' error='Abbruch beim Kommaufbau'");
}

TEST_F(TimelineTest, StateWrittenByAnotherScreenIsReplacedAtTheNextTick) {
  Init();
  At(5000);
  CountingObserver seen;
  Ctl().SetSurfaceObserver(&seen);
  SetPv("_hm_zustand", Variant::Integer(5));
  At(6000);
  EXPECT_EQ(Pv("_hm_zustand").ToInteger(), kVerbunden);
  EXPECT_EQ(seen.fills, 1);
  At(9000);
  // The lamp was filled once, when the stored state differed; later ticks find it equal and do not
  // paint.
  EXPECT_EQ(seen.fills, 1);
  // `seen` is a local and the control outlives the test body, so the observer must be detached
  // here.
  Ctl().SetSurfaceObserver(nullptr);
}

TEST_F(TimelineTest, SteadyTickReadsTheStoreAndWritesNothing) {
  Init();
  At(5000);
  CountingObserver seen;
  Ctl().SetSurfaceObserver(&seen);
  const int reads = store->reads, writes = store->writes;
  // Ten ticks, 6000 to 15000, none of them the 30th one that would probe the unit.
  At(15000);
  // Per tick: the state variable and the two request flags.
  EXPECT_EQ(store->reads - reads, 10 * 3);
  EXPECT_EQ(store->writes - writes, 0);
  EXPECT_EQ(seen.texts + seen.fills, 0);
  Ctl().SetSurfaceObserver(nullptr);
}

TEST_F(TimelineTest, LabelInOtherLetterCaseIsRewritten) {
  Init();
  At(5000);
  ASSERT_EQ(Status(), "08:00:03 verbindung testen");
  // A comparison that ignored letter case would find this text equal and leave it in place.
  TarvikTestAccess::GetSurface(Ctl()).KommText.SetText("08:00:03 VERBINDUNG testen");
  At(6000);
  EXPECT_EQ(Status(), "08:00:03 verbindung testen");
}

TEST_F(TimelineTest, FailingStateReadCountsAsZeroAndFailingWriteIsRetriedEachTick) {
  Init();
  At(5000);
  store->failRead.emplace(PvName("_hm_zustand"), RuntimeError(13));
  At(6000);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 13.0);
  EXPECT_THAT(ReportNames(), Each(std::string("Tarvik.Timer500_Timer")));
  store->failRead.clear();
  store->failWrite.emplace(PvName("_hm_zustand"), RuntimeError(75));
  // Makes the stored state differ again, since a tick writes just on a difference. The ticks at
  // 7000, 8000 and 9000 each try, fail and report once.
  SetPv("_hm_zustand", Variant::Integer(0));
  At(9000);
  EXPECT_EQ(reports.size(), 1u + 3u);  // every tick tries again
  store->failWrite.clear();
  At(10000);
  EXPECT_EQ(Pv("_hm_zustand").ToInteger(), kVerbunden);
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(TimelineTest, StartUpAfterTeardownSwitchesNothingOn) {
  Init();
  At(1000);
  Ctl().Terminate(true);
  // The teardown at 1000 came before the first start-up; the timer set here fires at 3000. The
  // start-up still sets the state and enables the Reset button, but ticks and attempts stay off.
  TarvikTestAccess::GetSurface(Ctl()).TimerStart.SetEnabled(true);  // as the Reset button could
  At(3000);
  EXPECT_EQ(Ctl().State().KommZustand, kAufbau);
  EXPECT_TRUE(Ctl().GetSurface().CommandReset.Enabled());
  EXPECT_FALSE(Ctl().GetSurface().Timer500.Enabled());
  EXPECT_FALSE(Ctl().GetSurface().TimerVerbindungsAufbau.Enabled());
  EXPECT_FALSE(Ctl().GetSurface().TimerStart.Enabled());
}

TEST_F(TimelineTest, UnwritableLogDuringStartUpIsReportedAndTheStartUpGoesOn) {
  Init();
  // Changed after Init, so the first log line to fail is the start-up's.
  module.SetApplicationPath(tempDir + "/gone/Ocx");
  At(2000);
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(ReportNames()[0], "Tarvik.TimerStart_Timer");
  At(3200);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
  EXPECT_EQ(reports.size(), 1u);  // the probe's lost log line is not reported
}

}  // namespace
}  // namespace tarvik
