// The control as its host sees it: Init, the public members, dispatch, and the teardown
// by Terminate and by destruction.
#include <gmock/gmock.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

using ::testing::ElementsAre;

// A data-access object that counts its objects alive and its starts, registered under the
// server's class names in place of the simulated unit.
struct Counted : DeviceDataAccess {
  // Static, so a test can read the count after the control has let go of its objects. Each
  // construction adds one and each destruction takes one off, so 0 means that nothing holds a
  // server object any more.
  static inline int alive = 0;
  static inline int starts = 0;
  Counted() { ++alive; }
  ~Counted() override { --alive; }
  void Start() override { ++starts; }
  // The same array answers whatever item is asked for, and writes are dropped. That is enough for
  // the cycle to reach kVerbunden, which the Terminate test relies on.
  Variant ValueWithTimeout(const std::string&, int16_t) override { return Int16Array(2, 1); }
  void PutValueWithTimeout(const std::string&, int16_t, const Variant&) override {}
};

class ControlShellTest : public ControlTest {
 protected:
  // Puts Counted behind both class names and zeroes the counters. Call it before Init, which
  // creates the objects: one Init then makes two of them, one per class name, but starts only one,
  // so alive grows by 2 and starts by 1.
  void UseCountedServer() {
    Counted::alive = Counted::starts = 0;
    for (const char* c : {kCommandClass, kDataAccessClass})
      module.Classes().Register(c,
                                [](const CreationContext&) { return std::make_shared<Counted>(); });
  }
};

TEST_F(ControlShellTest, FirstInitRecordsStartsLogAndArmsStartUp) {
  // The virtual clock is set before Init so that the time stamps of the log lines below are known
  // exactly.
  loop.SetTimeOfDay(std::chrono::hours(8) + std::chrono::minutes(15) + std::chrono::seconds(2));
  Init(2, 1, "M1");
  const auto& s = Ctl().State();
  EXPECT_EQ(s.Nummer, 2);
  EXPECT_EQ(s.AktuelleMaschine, 1);
  EXPECT_EQ(s.MaschinenBezeichnung, "M1");
  EXPECT_EQ(s.GeraeteName, "HotmeltTest");
  EXPECT_TRUE(s.KommObjekteAngelegt);
  EXPECT_NE(s.KommandoObjekt, nullptr);
  EXPECT_NE(s.DatenZugriff, nullptr);
  EXPECT_EQ(scratch.Unit(2).starts, 1);
  // The text key is built from Init's arguments: designation M1 and number 2 give "M1.Page2".
  EXPECT_EQ(Ctl().GetSurface().Ueberschrift.Text(),
            "HotmeltTest - " + texts.Lookup("@HotMeltTank.M1.Page2.0"));
  // Init arms only the start-up timer; Timer500 has to stay off at this point.
  EXPECT_TRUE(Ctl().GetSurface().TimerStart.Enabled());
  EXPECT_FALSE(Ctl().GetSurface().Timer500.Enabled());
  EXPECT_THAT(LogLines(), ElementsAre("08:15:02", "08:15:02 Tarvik.InitLet A False 2000"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, SecondInitStartsAfreshAndReplacesTheServerObjects) {
  UseCountedServer();
  Init(2, 1, "M1");
  // A quarter of the 2000 ms start-up period passes before the second Init. The clock still logs
  // 08:00:00 then, and the two lines expected below are the second Init's alone, as it begins the
  // file again.
  Run(Millis(500));
  Init(2, 1, "M1");
  EXPECT_EQ(Counted::alive, 2);  // the first pair was released by the replacement
  EXPECT_EQ(Counted::starts, 2);
  // The timer was on already at the second Init, and keeps its period.
  EXPECT_THAT(LogLines(), ElementsAre("08:00:00", "08:00:00 Tarvik.InitLet A True 2000"));
  // 500 + 1499 = 1999 ms since the first Init, so the timer has not fired yet. One more
  // millisecond completes the 2000; had the second Init restarted the period, the tick would come
  // only at 2500 ms.
  Run(Millis(1499));
  EXPECT_TRUE(Ctl().GetSurface().TimerStart.Enabled());
  Run(Millis(1));
  EXPECT_EQ(Ctl().State().KommZustand, kAufbau);
}

TEST_F(ControlShellTest, InitWithAnotherDesignationWritesAnotherFile) {
  Init(2, 1, "M1");
  // Kept before the second Init, because LogPath() gives the newer file afterwards.
  const std::string first = LogPath();
  Init(3, 1, "M2");
  EXPECT_NE(LogPath(), first);
  EXPECT_EQ(LogLines().size(), 2u);
  EXPECT_EQ(Ctl().GetSurface().Ueberschrift.Text(),
            "HotmeltTest - " + texts.Lookup("@HotMeltTank.M2.Page3.0"));
}

TEST_F(ControlShellTest, UnregisteredServerClassesAreReportedAndTheCycleStillStarts) {
  module.Classes().Unregister(kCommandClass);
  module.Classes().Unregister(kDataAccessClass);
  Init();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].number, 429.0);
  // Of the two 429 reports, one for each class, only the earlier carries the first flag.
  EXPECT_TRUE(reports[0].first);
  EXPECT_EQ(reports[1].number, 429.0);
  EXPECT_FALSE(reports[1].first);
  EXPECT_EQ(reports[2].number, 91.0);  // Start on the missing object
  EXPECT_EQ(reports[0].text, "###U:### ###B:false### ###F:0###Tarvik.InitLet");
  EXPECT_THAT(ReportNames(), ElementsAre("Tarvik.InitLet", "Tarvik.InitLet", "Tarvik.InitLet"));
  // The flag is set although neither object could be created, so it does not prove that the object
  // pointers are non-null.
  EXPECT_TRUE(Ctl().State().KommObjekteAngelegt);
  EXPECT_EQ(Ctl().State().DatenZugriff, nullptr);
  EXPECT_TRUE(Ctl().GetSurface().TimerStart.Enabled());
  // The cycle runs and finds no answer; the probes report nothing.
  Run(std::chrono::seconds(20));
  EXPECT_EQ(Ctl().State().KommZustand, kGestoert);
  EXPECT_EQ(reports.size(), 3u);
}

// A host that registers no device server, on a module as it comes: the failure that a
// plant without the server shows, never a connection.
TEST(ModuleWithoutUnit, InitFailsToCreateAndTheCycleEndsDisturbedNeverConnected) {
  // The order of these locals matters: the control works on the site and the module, and locals
  // are destroyed in reverse, so the control is torn down while everything it uses is still alive.
  VirtualLoop loop;
  ScratchModule scratch(loop, /*withSimulatedUnits=*/false);
  LanguageTexts texts;
  BasicSite site(loop, texts);
  Tarvik::Ptr control = Tarvik::Create(site, scratch.module);
  control->Init(2, 1, "M1", true);
  std::vector<std::pair<double, std::string>> reports;
  // Keeps what follows the last "###" of the report: "###U:### ###B:false###
  // ###F:0###Tarvik.InitLet" becomes "Tarvik.InitLet".
  for (const Report& r : scratch.reports)
    reports.emplace_back(r.number, r.text.substr(r.text.rfind("###") + 3));
  EXPECT_THAT(reports,
              ElementsAre(std::pair{429.0, "Tarvik.InitLet"}, std::pair{429.0, "Tarvik.InitLet"},
                          std::pair{91.0, "Tarvik.InitLet"}));

  // The state is sampled at each full second for a minute, well beyond the abort at 14 s, so that
  // a later change to kVerbunden would be noticed too.
  std::set<int16_t> states;
  for (int s = 1; s <= 60; ++s) {
    loop.RunUntil(std::chrono::seconds(s));
    states.insert(control->State().KommZustand);
    if (s == 14) {  // the tenth attempt at 14 s
      EXPECT_EQ(control->State().KommZustand, kGestoert);
      EXPECT_EQ(control->State().FehlerMeldung, "Abbruch beim Kommaufbau");
      EXPECT_EQ(control->GetSurface().FehlerText.Text(), "Abbruch beim Kommaufbau");
    }
  }
  EXPECT_EQ(states.count(kVerbunden), 0u);
  EXPECT_EQ(scratch.reports.size(), 3u);  // the probes report nothing
}

TEST_F(ControlShellTest, UnwritableLogIsReportedAndInitGoesOn) {
  // The parent folder does not exist, so both log writes of Init fail, and each one is reported.
  module.SetApplicationPath(tempDir + "/missing/Ocx");
  Init();
  ASSERT_EQ(reports.size(), 2u);  // the fresh start and the Init line
  EXPECT_EQ(reports[0].number, 76.0);
  EXPECT_THAT(ReportNames(), ElementsAre("Tarvik.InitLet", "Tarvik.InitLet"));
  EXPECT_NE(Ctl().GetSurface().Ueberschrift.Text(), "");
  EXPECT_TRUE(Ctl().GetSurface().TimerStart.Enabled());
}

TEST_F(ControlShellTest, DesignationWithASeparatorOrControlCharacterWritesNoLog) {
  // Besides the two separators these are a line feed, an escape, DEL, and U+0085, a control
  // character that takes two bytes in UTF-8 and so is not caught by looking for single bytes below
  // 0x20.
  for (const std::string designation :
       {"../evil", "a\\b", "M1\n", "\x1B[2J", "M\x7F", "M\xC2\x85"}) {
    // Emptied in each round, so that reports[0] belongs to the designation being tried.
    reports.clear();
    Init(2, 1, designation);
    ASSERT_GE(reports.size(), 1u) << testing::PrintToString(designation);
    EXPECT_EQ(reports[0].number, 52.0);
    EXPECT_EQ(reports[0].text.substr(reports[0].text.rfind("###") + 3), "Tarvik.InitLet");
    EXPECT_TRUE(std::filesystem::is_empty(tempDir)) << testing::PrintToString(designation);
  }
}

TEST_F(ControlShellTest, DotsWithoutASeparatorKeepTheLogBesideTheFolder) {
  // Without a separator the dots are only part of a file name: ".." gives "OcxHotMelt_.._2.log",
  // which does not climb out of the folder.
  for (const std::string designation : {"M1..2", ".."}) {
    Init(2, 1, designation);
    EXPECT_TRUE(std::filesystem::exists(tempDir + "/OcxHotMelt_" + designation + "_2.log"));
    EXPECT_EQ(LogLines().size(), 2u) << designation;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, AbsoluteHoeheIsTheHeightAtInitRoundedHalfToEven) {
  EXPECT_EQ(Ctl().AbsoluteHoehe(), 0);
  // The first two heights are exact ties and go to the even neighbour: 100.5 gives 100 and 101.5
  // gives 102, where rounding half up would give 101 and 102.
  for (auto [height, expected] : {std::pair{100.5f, 100}, {101.5f, 102}, {1140.0f, 1140}}) {
    site.SetHeight(height);
    Init();
    site.SetHeight(2000.0f);  // resized after Init
    EXPECT_EQ(Ctl().AbsoluteHoehe(), expected) << height;
  }
}

TEST_F(ControlShellTest, TerminateThenDestructionWritesZeroTwiceAndReleasesOnce) {
  UseCountedServer();
  Init();
  Run(std::chrono::seconds(4));
  ASSERT_EQ(Ctl().State().KommZustand, kVerbunden);
  // Forgets the names written while connecting, so that only the teardown's writes are compared at
  // the end.
  store->writeNames.clear();
  Ctl().Terminate(false);  // the value assigned changes nothing
  EXPECT_TRUE(Ctl().State().Beenden);
  EXPECT_EQ(Counted::alive, 0);
  // Terminate writes 0 to the variable but leaves the control's own state as it was, so the two
  // differ from here on.
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
  EXPECT_EQ(Pv("_hm_zustand").ToInteger(), 0);
  for (const Timer* t : {&Ctl().GetSurface().TimerStart, &Ctl().GetSurface().Timer500,
                         &Ctl().GetSurface().TimerVerbindungsAufbau})
    EXPECT_FALSE(t->Enabled()) << t->Name();
  const std::string name = PvName("_hm_zustand");
  control.reset();
  // One write comes from Terminate and one from the destruction, which repeats it although the
  // server objects are already released.
  EXPECT_THAT(store->writeNames, ElementsAre(name, name));
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, TeardownBeforeInitWritesTheEmptyDesignationsVariable) {
  control.reset();
  // The control was never initialised, so nothing stands where the designation would go, yet the
  // write still takes place.
  EXPECT_THAT(store->writeNames, ElementsAre("Ch1._T_hotmelt<.m_hm_zustand0>"));
}

TEST_F(ControlShellTest, FailedStateWriteEndsTerminateAndDestructionTriesAgain) {
  UseCountedServer();
  Init();
  // Only this variable's write fails. Terminate writes the state before it releases the objects,
  // so the error leaves both alive.
  store->failWrite.emplace(PvName("_hm_zustand"), RuntimeError(75, "store gone", "PV"));
  Ctl().Terminate(true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].description, "store gone");
  EXPECT_EQ(reports[0].source, "PV");
  EXPECT_THAT(ReportNames(), ElementsAre("Tarvik.Terminate"));
  EXPECT_EQ(Counted::alive, 2);  // the objects stay for the next try
  EXPECT_TRUE(Ctl().State().KommObjekteAngelegt);
  // With the failure lifted, the destruction's own write succeeds and the release that Terminate
  // did not reach follows.
  store->failWrite.clear();
  control.reset();
  EXPECT_EQ(Counted::alive, 0);
}

TEST_F(ControlShellTest, InitAfterTerminateDoesAllButArmTheStartUp) {
  UseCountedServer();
  Init();
  Ctl().Terminate(true);
  Init(4, 0, "M9");
  // Terminate had released the first pair, so these two are new; starts counts one for each Init.
  EXPECT_EQ(Counted::alive, 2);
  EXPECT_EQ(Counted::starts, 2);
  EXPECT_EQ(LogLines().size(), 2u);
  EXPECT_FALSE(Ctl().GetSurface().TimerStart.Enabled());
  Run(std::chrono::seconds(10));
  EXPECT_EQ(Ctl().State().KommZustand, kAus);
}

TEST_F(ControlShellTest, DispatchReachesTheMembersAndRefusesWhatItCannotCall) {
  std::vector<Variant> args{Variant::Integer(2), Variant::Integer(1), Variant::String("M1"),
                            Variant::Boolean(true)};
  EXPECT_EQ(Ctl().Invoke(dispid::kInit, args).status, InvokeResult::Status::Ok);
  EXPECT_EQ(Ctl().State().MaschinenBezeichnung, "M1");
  // Changed after Init, so the answer must still be 1140, the height that Init recorded.
  site.SetHeight(700);
  auto height = Ctl().Invoke(dispid::kAbsoluteHoehe, {});
  EXPECT_EQ(height.value.ToLong(), 1140);
  EXPECT_EQ(Ctl().Invoke(0x12345, {}).status, InvokeResult::Status::UnknownMember);
  EXPECT_EQ(Ctl().Invoke(dispid::kTerminate, {}).status, InvokeResult::Status::WrongArgumentCount);
  // "x" cannot become a number, and the refusal has to name the parameter concerned.
  std::vector<Variant> bad{Variant::String("x"), Variant::Integer(1), Variant::String("M1"),
                           Variant::Boolean(true)};
  auto refused = Ctl().Invoke(dispid::kInit, bad);
  EXPECT_EQ(refused.status, InvokeResult::Status::BadArgument);
  EXPECT_NE(refused.message.find("Nummer"), std::string::npos);
  std::vector<Variant> one{Variant::Boolean(false)};
  EXPECT_EQ(Ctl().Invoke(dispid::kStart, one).status, InvokeResult::Status::Ok);
  EXPECT_EQ(Ctl().Invoke(dispid::kRefresh, one).status, InvokeResult::Status::Ok);
  // Terminate comes last, as it ends the control's work for good. The refusals above come back in
  // the result only, which is why reports stays empty.
  EXPECT_EQ(Ctl().Invoke(dispid::kTerminate, one).status, InvokeResult::Status::Ok);
  EXPECT_TRUE(Ctl().State().Beenden);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, SurfaceComesUpAsDefined) {
  const Surface& s = Ctl().GetSurface();
  EXPECT_FALSE(s.CommandReset.Enabled());
  // A click on a disabled button is refused and returns false.
  EXPECT_FALSE(Ctl().Click("CommandReset"));
  EXPECT_EQ(s.KommBeschriftung.Text(), texts.Lookup("@Quorvex.System.1"));
  EXPECT_EQ(s.FehlerBeschriftung.Text(), texts.Lookup("@Quorvex.System.2"));
  EXPECT_EQ(s.KommText.Text(), "");
  EXPECT_EQ(s.Ueberschrift.Text(), "");
  EXPECT_EQ(Lamp(), "black");
  // Without Init no timer is armed, so even a minute leaves the state at kAus and the store
  // untouched.
  Run(std::chrono::minutes(1));
  EXPECT_EQ(Ctl().State().KommZustand, kAus);
  EXPECT_EQ(store->reads + store->writes, 0);
}

TEST_F(ControlShellTest, InertElementsChangeNothing) {
  Init();
  Run(std::chrono::seconds(5));
  // A copy, not a reference, which would follow the live state. The loop does not run between here
  // and the comparison, so a different Restzeit could only come from the clicks.
  const TarvikState before = Ctl().State();
  const auto lines = LogLines().size();
  const int writes = store->writes;
  for (const char* name : {"Command1", "Command2", "Command3", "Check1"})
    EXPECT_TRUE(Ctl().Click(name)) << name;
  EXPECT_TRUE(Ctl().GetSurface().Check1.Checked());
  EXPECT_EQ(Ctl().State().KommZustand, before.KommZustand);
  EXPECT_EQ(Ctl().State().Restzeit, before.Restzeit);
  EXPECT_EQ(LogLines().size(), lines);
  EXPECT_EQ(store->writes, writes);
}

// The host destroys the control from an event that runs inside Init's yield: the
// teardown runs at once, Init finishes on the live object, and it is freed afterwards
// (the sanitizer build catches a use after free).
TEST_F(ControlShellTest, DestructionInsideInitsYieldIsDeferredUntilInitReturns) {
  UseCountedServer();
  // Posted before Init, the call waits in the queue until Init yields, and so runs in the middle
  // of it.
  loop.Post([this] { control.reset(); });
  Init();
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(Counted::alive, 0);
  // Time enough for a start-up timer left armed to fire and add writes to the one expected.
  Run(std::chrono::seconds(10));
  EXPECT_EQ(store->writes, 1);  // only the teardown's 0
}

}  // namespace
}  // namespace tarvik
