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
  static inline int alive = 0;
  static inline int starts = 0;
  Counted() { ++alive; }
  ~Counted() override { --alive; }
  void Start() override { ++starts; }
  Variant ValueWithTimeout(const std::string&, int16_t) override { return Int16Array(2, 1); }
  void PutValueWithTimeout(const std::string&, int16_t, const Variant&) override {}
};

class ControlShellTest : public ControlTest {
 protected:
  void useCountedServer() {
    Counted::alive = Counted::starts = 0;
    for (const char* c : {kCommandClass, kDataAccessClass})
      module.classes().Register(c,
                                [](const CreationContext&) { return std::make_shared<Counted>(); });
  }
};

TEST_F(ControlShellTest, FirstInitRecordsStartsLogAndArmsStartUp) {
  loop.setTimeOfDay(std::chrono::hours(8) + std::chrono::minutes(15) + std::chrono::seconds(2));
  init(2, 1, "M1");
  const auto& s = ctl().state();
  EXPECT_EQ(s.Nummer, 2);
  EXPECT_EQ(s.AktuelleMaschine, 1);
  EXPECT_EQ(s.MaschinenBezeichnung, "M1");
  EXPECT_EQ(s.GeraeteName, "HotmeltTest");
  EXPECT_TRUE(s.KommObjekteAngelegt);
  EXPECT_NE(s.KommandoObjekt, nullptr);
  EXPECT_NE(s.DatenZugriff, nullptr);
  EXPECT_EQ(scratch.unit(2).starts, 1);
  EXPECT_EQ(ctl().surface().Ueberschrift.text(),
            "HotmeltTest - " + texts.lookup("@HotMeltTank.M1.Page2.0"));
  EXPECT_TRUE(ctl().surface().TimerStart.Enabled());
  EXPECT_FALSE(ctl().surface().Timer500.Enabled());
  EXPECT_THAT(logLines(), ElementsAre("08:15:02", "08:15:02 Tarvik.InitLet A False 2000"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, SecondInitStartsAfreshAndReplacesTheServerObjects) {
  useCountedServer();
  init(2, 1, "M1");
  run(Millis(500));
  init(2, 1, "M1");
  EXPECT_EQ(Counted::alive, 2);  // the first pair was released by the replacement
  EXPECT_EQ(Counted::starts, 2);
  // The timer was on already at the second Init, and keeps its period.
  EXPECT_THAT(logLines(), ElementsAre("08:00:00", "08:00:00 Tarvik.InitLet A True 2000"));
  run(Millis(1499));
  EXPECT_TRUE(ctl().surface().TimerStart.Enabled());
  run(Millis(1));
  EXPECT_EQ(ctl().state().KommZustand, kAufbau);
}

TEST_F(ControlShellTest, InitWithAnotherDesignationWritesAnotherFile) {
  init(2, 1, "M1");
  const std::string first = logPath();
  init(3, 1, "M2");
  EXPECT_NE(logPath(), first);
  EXPECT_EQ(logLines().size(), 2u);
  EXPECT_EQ(ctl().surface().Ueberschrift.text(),
            "HotmeltTest - " + texts.lookup("@HotMeltTank.M2.Page3.0"));
}

TEST_F(ControlShellTest, UnregisteredServerClassesAreReportedAndTheCycleStillStarts) {
  module.classes().Unregister(kCommandClass);
  module.classes().Unregister(kDataAccessClass);
  init();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].number, 429.0);
  EXPECT_TRUE(reports[0].first);
  EXPECT_EQ(reports[1].number, 429.0);
  EXPECT_FALSE(reports[1].first);
  EXPECT_EQ(reports[2].number, 91.0);  // Start on the missing object
  EXPECT_EQ(reports[0].text, "###U:### ###B:false### ###F:0###Tarvik.InitLet");
  EXPECT_THAT(reportNames(), ElementsAre("Tarvik.InitLet", "Tarvik.InitLet", "Tarvik.InitLet"));
  EXPECT_TRUE(ctl().state().KommObjekteAngelegt);
  EXPECT_EQ(ctl().state().DatenZugriff, nullptr);
  EXPECT_TRUE(ctl().surface().TimerStart.Enabled());
  // The cycle runs and finds no answer; the probes report nothing.
  run(std::chrono::seconds(20));
  EXPECT_EQ(ctl().state().KommZustand, kGestoert);
  EXPECT_EQ(reports.size(), 3u);
}

// A host that registers no device server, on a module as it comes: the failure that a
// plant without the server shows, never a connection.
TEST(ModuleWithoutUnit, InitFailsToCreateAndTheCycleEndsDisturbedNeverConnected) {
  VirtualLoop loop;
  ScratchModule scratch(loop, /*withSimulatedUnits=*/false);
  LanguageTexts texts;
  BasicSite site(loop, texts);
  Tarvik::Ptr control = Tarvik::Create(site, scratch.module);
  control->Init(2, 1, "M1", true);
  std::vector<std::pair<double, std::string>> reports;
  for (const Report& r : scratch.reports)
    reports.emplace_back(r.number, r.text.substr(r.text.rfind("###") + 3));
  EXPECT_THAT(reports,
              ElementsAre(std::pair{429.0, "Tarvik.InitLet"}, std::pair{429.0, "Tarvik.InitLet"},
                          std::pair{91.0, "Tarvik.InitLet"}));

  std::set<int16_t> states;
  for (int s = 1; s <= 60; ++s) {
    loop.runUntil(std::chrono::seconds(s));
    states.insert(control->state().KommZustand);
    if (s == 14) {  // the tenth attempt at 14 s
      EXPECT_EQ(control->state().KommZustand, kGestoert);
      EXPECT_EQ(control->state().FehlerMeldung, "Abbruch beim Kommaufbau");
      EXPECT_EQ(control->surface().FehlerText.text(), "Abbruch beim Kommaufbau");
    }
  }
  EXPECT_EQ(states.count(kVerbunden), 0u);
  EXPECT_EQ(scratch.reports.size(), 3u);  // the probes report nothing
}

TEST_F(ControlShellTest, UnwritableLogIsReportedAndInitGoesOn) {
  module.setApplicationPath(tempDir + "/missing/Ocx");
  init();
  ASSERT_EQ(reports.size(), 2u);  // the fresh start and the Init line
  EXPECT_EQ(reports[0].number, 76.0);
  EXPECT_THAT(reportNames(), ElementsAre("Tarvik.InitLet", "Tarvik.InitLet"));
  EXPECT_NE(ctl().surface().Ueberschrift.text(), "");
  EXPECT_TRUE(ctl().surface().TimerStart.Enabled());
}

TEST_F(ControlShellTest, DesignationWithASeparatorOrControlCharacterWritesNoLog) {
  for (const std::string designation :
       {"../evil", "a\\b", "M1\n", "\x1B[2J", "M\x7F", "M\xC2\x85"}) {
    reports.clear();
    init(2, 1, designation);
    ASSERT_GE(reports.size(), 1u) << testing::PrintToString(designation);
    EXPECT_EQ(reports[0].number, 52.0);
    EXPECT_EQ(reports[0].text.substr(reports[0].text.rfind("###") + 3), "Tarvik.InitLet");
    EXPECT_TRUE(std::filesystem::is_empty(tempDir)) << testing::PrintToString(designation);
  }
}

TEST_F(ControlShellTest, DotsWithoutASeparatorKeepTheLogBesideTheFolder) {
  for (const std::string designation : {"M1..2", ".."}) {
    init(2, 1, designation);
    EXPECT_TRUE(std::filesystem::exists(tempDir + "/OcxHotMelt_" + designation + "_2.log"));
    EXPECT_EQ(logLines().size(), 2u) << designation;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, AbsoluteHoeheIsTheHeightAtInitRoundedHalfToEven) {
  EXPECT_EQ(ctl().AbsoluteHoehe(), 0);
  for (auto [height, expected] : {std::pair{100.5f, 100}, {101.5f, 102}, {1140.0f, 1140}}) {
    site.setHeight(height);
    init();
    site.setHeight(2000.0f);  // resized after Init
    EXPECT_EQ(ctl().AbsoluteHoehe(), expected) << height;
  }
}

TEST_F(ControlShellTest, TerminateThenDestructionWritesZeroTwiceAndReleasesOnce) {
  useCountedServer();
  init();
  run(std::chrono::seconds(4));
  ASSERT_EQ(ctl().state().KommZustand, kVerbunden);
  store->writeNames.clear();
  ctl().Terminate(false);  // the value assigned changes nothing
  EXPECT_TRUE(ctl().state().Beenden);
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
  EXPECT_EQ(pv("_hm_zustand").toInteger(), 0);
  for (const Timer* t : {&ctl().surface().TimerStart, &ctl().surface().Timer500,
                         &ctl().surface().TimerVerbindungsAufbau})
    EXPECT_FALSE(t->Enabled()) << t->name();
  const std::string name = pvName("_hm_zustand");
  control.reset();
  EXPECT_THAT(store->writeNames, ElementsAre(name, name));
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, TeardownBeforeInitWritesTheEmptyDesignationsVariable) {
  control.reset();
  EXPECT_THAT(store->writeNames, ElementsAre("Ch1._T_hotmelt<.m_hm_zustand0>"));
}

TEST_F(ControlShellTest, FailedStateWriteEndsTerminateAndDestructionTriesAgain) {
  useCountedServer();
  init();
  store->failWrite.emplace(pvName("_hm_zustand"), RuntimeError(75, "store gone", "PV"));
  ctl().Terminate(true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].description, "store gone");
  EXPECT_EQ(reports[0].source, "PV");
  EXPECT_THAT(reportNames(), ElementsAre("Tarvik.Terminate"));
  EXPECT_EQ(Counted::alive, 2);  // the objects stay for the next try
  EXPECT_TRUE(ctl().state().KommObjekteAngelegt);
  store->failWrite.clear();
  control.reset();
  EXPECT_EQ(Counted::alive, 0);
}

TEST_F(ControlShellTest, InitAfterTerminateDoesAllButArmTheStartUp) {
  useCountedServer();
  init();
  ctl().Terminate(true);
  init(4, 0, "M9");
  EXPECT_EQ(Counted::alive, 2);
  EXPECT_EQ(Counted::starts, 2);
  EXPECT_EQ(logLines().size(), 2u);
  EXPECT_FALSE(ctl().surface().TimerStart.Enabled());
  run(std::chrono::seconds(10));
  EXPECT_EQ(ctl().state().KommZustand, kAus);
}

TEST_F(ControlShellTest, DispatchReachesTheMembersAndRefusesWhatItCannotCall) {
  std::vector<Variant> args{Variant::Integer(2), Variant::Integer(1), Variant::String("M1"),
                            Variant::Boolean(true)};
  EXPECT_EQ(ctl().Invoke(dispid::kInit, args).status, InvokeResult::Status::Ok);
  EXPECT_EQ(ctl().state().MaschinenBezeichnung, "M1");
  site.setHeight(700);
  auto height = ctl().Invoke(dispid::kAbsoluteHoehe, {});
  EXPECT_EQ(height.value.toLong(), 1140);
  EXPECT_EQ(ctl().Invoke(0x12345, {}).status, InvokeResult::Status::UnknownMember);
  EXPECT_EQ(ctl().Invoke(dispid::kTerminate, {}).status, InvokeResult::Status::WrongArgumentCount);
  std::vector<Variant> bad{Variant::String("x"), Variant::Integer(1), Variant::String("M1"),
                           Variant::Boolean(true)};
  auto refused = ctl().Invoke(dispid::kInit, bad);
  EXPECT_EQ(refused.status, InvokeResult::Status::BadArgument);
  EXPECT_NE(refused.message.find("Nummer"), std::string::npos);
  std::vector<Variant> one{Variant::Boolean(false)};
  EXPECT_EQ(ctl().Invoke(dispid::kStart, one).status, InvokeResult::Status::Ok);
  EXPECT_EQ(ctl().Invoke(dispid::kRefresh, one).status, InvokeResult::Status::Ok);
  EXPECT_EQ(ctl().Invoke(dispid::kTerminate, one).status, InvokeResult::Status::Ok);
  EXPECT_TRUE(ctl().state().Beenden);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ControlShellTest, SurfaceComesUpAsDefined) {
  const Surface& s = ctl().surface();
  EXPECT_FALSE(s.CommandReset.Enabled());
  EXPECT_FALSE(ctl().click("CommandReset"));
  EXPECT_EQ(s.KommBeschriftung.text(), texts.lookup("@Quorvex.System.1"));
  EXPECT_EQ(s.FehlerBeschriftung.text(), texts.lookup("@Quorvex.System.2"));
  EXPECT_EQ(s.KommText.text(), "");
  EXPECT_EQ(s.Ueberschrift.text(), "");
  EXPECT_EQ(lamp(), "black");
  run(std::chrono::minutes(1));
  EXPECT_EQ(ctl().state().KommZustand, kAus);
  EXPECT_EQ(store->reads + store->writes, 0);
}

TEST_F(ControlShellTest, InertElementsChangeNothing) {
  init();
  run(std::chrono::seconds(5));
  const TarvikState before = ctl().state();
  const auto lines = logLines().size();
  const int writes = store->writes;
  for (const char* name : {"Command1", "Command2", "Command3", "Check1"})
    EXPECT_TRUE(ctl().click(name)) << name;
  EXPECT_TRUE(ctl().surface().Check1.checked());
  EXPECT_EQ(ctl().state().KommZustand, before.KommZustand);
  EXPECT_EQ(ctl().state().Restzeit, before.Restzeit);
  EXPECT_EQ(logLines().size(), lines);
  EXPECT_EQ(store->writes, writes);
}

// The host destroys the control from an event that runs inside Init's yield: the
// teardown runs at once, Init finishes on the live object, and it is freed afterwards
// (the sanitizer build catches a use after free).
TEST_F(ControlShellTest, DestructionInsideInitsYieldIsDeferredUntilInitReturns) {
  useCountedServer();
  loop.post([this] { control.reset(); });
  init();
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(Counted::alive, 0);
  run(std::chrono::seconds(10));
  EXPECT_EQ(store->writes, 1);  // only the teardown's 0
}

}  // namespace
}  // namespace tarvik
