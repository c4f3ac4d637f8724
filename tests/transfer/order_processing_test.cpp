// Order processing on a connected control: the write and read requests of the other
// screens, their acknowledgement, and the failures that drop the link.
#include <gmock/gmock.h>

#include <algorithm>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

using ::testing::ElementsAre;

// Brings a control to the connected state and then watches one order being served. A test puts
// flags and values into the store past the counters, lets the control run by Tick() or by a direct
// call of AuftraegeAbarbeiten, and checks the unit, the store, the record and the reports. The
// direct call leaves the virtual clock alone, so no timer comes in between.
class OrderTest : public ControlTest {
 protected:
  void SetUp() override {
    Init();
    // Stopping on a whole second makes the first Tick() of a test end at 5 s, which is why the
    // expected messages carry 08:00:05.
    loop.RunUntil(Millis(4000));  // connected at 3.2 s, first connected tick at 4 s
    ASSERT_EQ(Ctl().State().KommZustand, kVerbunden);
    // The first connected tick has already polled the flags. Without clearing, the exact name
    // lists and WasRead() would see those accesses too; the counters reads and writes run on.
    store->readNames.clear();
    store->writeNames.clear();
  }
  SimulatedUnit& Unit() { return scratch.Unit(2); }  // the unit init() gives
  void Tick() { loop.RunFor(Millis(1000)); }
  const Variant& DeviceTemps() { return Unit().SetTemp(); }
  int16_t At(const Variant& v, int i) { return v.Array().At({i}).ToInteger(); }
  // Looks through the names since the last clear, so a test that asks repeatedly has to clear
  // readNames in between.
  bool WasRead(const std::string& suffix) {
    return std::count(store->readNames.begin(), store->readNames.end(), PvName(suffix)) > 0;
  }
};

// The unit holds 30 values and an order covers the first 20. The store's array is longer on
// purpose: copying too far would put 120 to 129 into elements 20 to 29 instead of leaving the
// unit's 160.
TEST_F(OrderTest, WriteRequestMovesTwentyTemperaturesToTheDeviceAndIsAcknowledged) {
  SetPv("_hm_settemp", Int16Array(30, 100));
  SetPv("_hm_send", Variant::Boolean(true));
  Tick();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(At(DeviceTemps(), i), 100 + i) << i;
  for (int i = 20; i < 30; ++i) EXPECT_EQ(At(DeviceTemps(), i), 160) << i;
  EXPECT_EQ(Unit().writes, 1);
  EXPECT_EQ(Pv("_hm_send").ToInteger(), 0);
  EXPECT_EQ(Ctl().State().Restzeit, 30.0);
  EXPECT_EQ(Ctl().State().KommMeldung, "08:00:05 Daten schreiben");
  // A served write ends the pass before the read flag is even looked at.
  EXPECT_FALSE(WasRead("_hm_read"));
  // With the flag back at 0, another tick must not write again, and the status keeps the time of
  // the order, 05 and not 06.
  Tick();
  EXPECT_EQ(Status(), "08:00:05 Daten schreiben");
  EXPECT_EQ(Unit().writes, 1);
  EXPECT_TRUE(reports.empty());
}

// The flag reset tells the requester that the values are there, so it has to come last. The exact
// list of write names checks this order and also that nothing else is written.
TEST_F(OrderTest, ReadRequestWritesTheStoreBeforeResettingTheFlag) {
  VariantArray device(VarType::Integer, {{0, 29}});
  for (int i = 0; i < 30; ++i) device.Set({i}, Variant::Integer(static_cast<int16_t>(200 + i)));
  Unit().SetSetTemp(Variant(device));
  // Doubles in the store against 16-bit values in the unit: the values 200 to 219 must arrive
  // converted, and elements 20 to 29 must keep their 0.
  SetPv("_hm_settemp", Variant(VariantArray(VarType::Double, {{0, 29}})));
  SetPv("_hm_read", Variant::Integer(-1));
  Tick();
  const Variant stored = Pv("_hm_settemp");
  EXPECT_EQ(stored.Array().ElementType(), VarType::Double);  // the store's own type
  for (int i = 0; i < 20; ++i) EXPECT_EQ(stored.Array().At({i}).ToDouble(), 200 + i) << i;
  for (int i = 20; i < 30; ++i) EXPECT_EQ(stored.Array().At({i}).ToDouble(), 0) << i;
  EXPECT_THAT(store->writeNames, ElementsAre(PvName("_hm_settemp"), PvName("_hm_read")));
  EXPECT_EQ(Pv("_hm_read").ToInteger(), 0);
  EXPECT_EQ(Unit().writes, 0);
  EXPECT_EQ(Ctl().State().KommMeldung, "08:00:05 Daten lesen");
}

// One pass serves one request. The read flag survives the first tick unread and is picked up by
// the second.
TEST_F(OrderTest, BothFlagsSetServesTheWriteFirstAndTheReadOnTheNextTick) {
  SetPv("_hm_settemp", Int16Array(20, 1));
  SetPv("_hm_send", Variant::Boolean(true));
  SetPv("_hm_read", Variant::Boolean(true));
  Tick();
  EXPECT_EQ(Pv("_hm_send").ToInteger(), 0);
  EXPECT_TRUE(Pv("_hm_read").ToBoolean());
  EXPECT_FALSE(WasRead("_hm_read"));
  Tick();
  EXPECT_EQ(Pv("_hm_read").ToInteger(), 0);
}

// The flag is compared with -1 by value, whatever its type: True counts as -1, and so does the
// text "-1", while 1 does not. Empty and Null are no request and cause no report; "ja" cannot be
// compared and gives the single report expected at the end.
TEST_F(OrderTest, OnlyMinusOneIsARequest) {
  const struct {
    const char* name;
    Variant flag;
    bool request;
  } rows[] = {
      {"1", Variant::Integer(1), false},          {"0", Variant::Integer(0), false},
      {"empty", Variant(), false},                {"null", Variant::Null(), false},
      {"false", Variant::Boolean(false), false},  {"text", Variant::String("ja"), false},
      {"true", Variant::Boolean(true), true},     {"-1", Variant::Integer(-1), true},
      {"-1.0", Variant::Double(-1.0), true},      {"text -1", Variant::String("-1"), true},
  };
  SetPv("_hm_settemp", Int16Array(20));
  for (const auto& r : rows) {
    // The unit's counter runs on over the rows, so each row compares the difference.
    const int writes = Unit().writes;
    SetPv("_hm_send", r.flag);
    TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
    EXPECT_EQ(Unit().writes - writes, r.request ? 1 : 0) << r.name;
  }
  // A flag that cannot be tested is reported and counts as not set.
  EXPECT_THAT(ReportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
}

// An idle pass costs two reads, the send flag first, and leaves message and countdown alone.
TEST_F(OrderTest, NoRequestMakesTwoReadsAndChangesNothing) {
  const TarvikState before = Ctl().State();
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  EXPECT_THAT(store->readNames, ElementsAre(PvName("_hm_send"), PvName("_hm_read")));
  EXPECT_TRUE(store->writeNames.empty());
  EXPECT_EQ(Ctl().State().KommMeldung, before.KommMeldung);
  EXPECT_EQ(Ctl().State().Restzeit, before.Restzeit);
}

TEST_F(OrderTest, OutsideStateThreeNothingIsRead) {
  // The state is forced into the record and the loop stands still, so the pass itself has to turn
  // away before its first read.
  for (int16_t state : {kAus, kAufbau, kGestoert}) {
    TarvikTestAccess::State(Ctl()).KommZustand = state;
    TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  }
  EXPECT_TRUE(store->readNames.empty());
}

// A write request fetches and checks the unit's array before the store's. If both are too short,
// SetTempKPX is named and the store's array is not read at all. Int16Array(19) ends at index 18
// and so misses the bound 19 by one.
TEST_F(OrderTest, WrongShapesDropTheLinkAndTheDevicesIsNamedFirst) {
  const struct {
    const char* name;
    Variant device;
    Variant store;
    const char* text;
    bool storeRead;
  } rows[] = {
      {"store 0..18", Int16Array(30), Int16Array(19), "wrong vartype: SetTempVW", true},
      {"store empty", Int16Array(30), Variant(), "wrong vartype: SetTempVW", true},
      {"device empty", Variant(), Int16Array(30), "wrong vartype: SetTempKPX", false},
      {"device number", Variant::Integer(160), Int16Array(30), "wrong vartype: SetTempKPX", false},
      {"both wrong", Int16Array(5), Int16Array(5), "wrong vartype: SetTempKPX", false},
  };
  for (const auto& r : rows) {
    // The previous row has dropped the link, so each row starts again from a connected record. The
    // 12 and the disabled timer make it visible that the failure itself sets 30 and switches the
    // start-up on.
    auto& s = TarvikTestAccess::State(Ctl());
    s.KommZustand = kVerbunden;
    s.Restzeit = 12;
    TarvikTestAccess::GetSurface(Ctl()).TimerStart.SetEnabled(false);
    store->readNames.clear();
    Unit().SetSetTemp(r.device);
    SetPv("_hm_settemp", r.store);
    SetPv("_hm_send", Variant::Boolean(true));
    TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
    EXPECT_EQ(Ctl().State().FehlerMeldung, r.text) << r.name;
    EXPECT_EQ(Ctl().State().KommZustand, kGestoert) << r.name;
    EXPECT_EQ(Ctl().State().Restzeit, 30.0) << r.name;
    EXPECT_TRUE(Ctl().GetSurface().TimerStart.Enabled()) << r.name;
    EXPECT_EQ(WasRead("_hm_settemp"), r.storeRead) << r.name;
    // The request is not acknowledged and stays in the store for the next connection.
    EXPECT_TRUE(Pv("_hm_send").ToBoolean()) << r.name;
  }
  EXPECT_EQ(Unit().writes, 0);
  EXPECT_TRUE(reports.empty());
}

TEST_F(OrderTest, FailedDeviceReadDropsTheLinkAndTheRequestIsServedOnceTheLinkIsBack) {
  SetPv("_hm_settemp", Int16Array(20, 50));
  SetPv("_hm_send", Variant::Boolean(true));
  // Serving a write begins with reading the unit's array, so the injected error strikes there,
  // before anything is written.
  Unit().InjectErrorNext(1234, "Kabel ab");
  Tick();
  EXPECT_EQ(Ctl().State().FehlerMeldung, "08:00:05 schreiben 1234 Kabel ab");
  EXPECT_EQ(Ctl().State().KommMeldung, "08:00:05 Daten schreiben");
  EXPECT_EQ(Ctl().State().KommZustand, kGestoert);
  // A device failure shows up in the error text and the state, not as a report through the
  // messenger.
  EXPECT_TRUE(reports.empty());
  Tick();
  EXPECT_EQ(View(),
            "lamp=darkred status='gestört, nächster Aufbau:00:29' error='08:00:05 schreiben 1234 Kabel ab'");
  EXPECT_TRUE(Pv("_hm_send").ToBoolean());
  loop.RunUntil(Millis(10000));  // restart at 7 s, connected at 8.2 s, served at 9 s
  EXPECT_EQ(Unit().writes, 1);
  EXPECT_EQ(At(DeviceTemps(), 0), 50);
  EXPECT_EQ(Pv("_hm_send").ToInteger(), 0);
  // More connected ticks follow; the acknowledged request must not be served a second time.
  loop.RunUntil(Millis(20000));
  EXPECT_EQ(Unit().writes, 1);
}

TEST_F(OrderTest, FailedDeviceWriteIsADeviceFailureToo) {
  SetPv("_hm_settemp", Int16Array(20));
  SetPv("_hm_send", Variant::Boolean(true));
  // Texts pass the shape check, which ignores the element type, so reading and copying succeed and
  // the failure comes from writing the array back.
  VariantArray texts(VarType::String, {{0, 29}});  // the unit takes 16-bit values only
  Unit().SetSetTemp(Variant(texts));
  SetPv("_hm_settemp", Variant(VariantArray(VarType::String, {{0, 19}})));
  Tick();
  EXPECT_EQ(Ctl().State().KommZustand, kGestoert);
  EXPECT_THAT(Ctl().State().FehlerMeldung, ::testing::StartsWith("08:00:05 schreiben 1002 "));
}

// Bounds 1 to 20 pass the shape check because the upper one reaches 19. Copying element 0 then
// raises error 9, which is reported and skipped: the unit keeps its 160 there, elements 1 to 19
// are taken over, and the order is still acknowledged.
TEST_F(OrderTest, StoreArrayFromOneToTwentyFailsElementZeroOnly) {
  VariantArray store20(VarType::Integer, {{1, 20}});
  for (int i = 1; i <= 20; ++i) store20.Set({i}, Variant::Integer(static_cast<int16_t>(i)));
  SetPv("_hm_settemp", Variant(store20));
  SetPv("_hm_send", Variant::Boolean(true));
  Tick();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 9.0);
  EXPECT_THAT(ReportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
  EXPECT_EQ(At(DeviceTemps(), 0), 160);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(At(DeviceTemps(), i), i);
  EXPECT_EQ(Pv("_hm_send").ToInteger(), 0);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
}

// The store throws before it changes the value, so the flag stays set after the unit has been
// written. Each tick repeats the order and its report; a store failure does not drop the link.
TEST_F(OrderTest, FailedFlagResetServesTheSameRequestAgain) {
  SetPv("_hm_settemp", Int16Array(20));
  SetPv("_hm_send", Variant::Boolean(true));
  store->failWrite.emplace(PvName("_hm_send"), RuntimeError(70));
  Tick();
  Tick();
  EXPECT_EQ(Unit().writes, 2);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
}

TEST_F(OrderTest, ReadRequestWhoseValuesCannotBeStoredStaysPendingUntilTheyAre) {
  Unit().SetSetTemp(Int16Array(30, 200));
  SetPv("_hm_settemp", Int16Array(20));
  SetPv("_hm_read", Variant::Boolean(true));
  // Any value other than 30 will do: it shows that the countdown is reset by a successful order
  // and not by a failed one.
  Record().Restzeit = 12;
  store->failWrite.emplace(PvName("_hm_settemp"), RuntimeError(70));
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  EXPECT_THAT(ReportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
  EXPECT_THAT(store->writeNames, ElementsAre(PvName("_hm_settemp")));  // no acknowledgement
  EXPECT_TRUE(Pv("_hm_read").ToBoolean());
  EXPECT_EQ(Ctl().State().Restzeit, 12.0);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);
  EXPECT_FALSE(Ctl().GetSurface().TimerStart.Enabled());
  EXPECT_EQ(At(Pv("_hm_settemp"), 0), 0);

  // The pending flag alone is enough to have the same request served on the next pass.
  store->failWrite.clear();
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  EXPECT_EQ(At(Pv("_hm_settemp"), 0), 200);
  EXPECT_EQ(Pv("_hm_read").ToInteger(), 0);
  EXPECT_EQ(Ctl().State().Restzeit, 30.0);
  EXPECT_EQ(reports.size(), 1u);
}

// A send flag that cannot be read may hide a write request whose set temperatures wait
// in "_hm_settemp": a read served now would overwrite them. A send flag that reads but
// cannot be tested holds no request, so the read goes ahead.
TEST_F(OrderTest, UnreadableSendFlagHoldsBackAPendingRead) {
  Unit().SetSetTemp(Int16Array(30, 200));
  SetPv("_hm_settemp", Int16Array(20, 100));
  SetPv("_hm_send", Variant::Boolean(true));
  SetPv("_hm_read", Variant::Boolean(true));
  store->failRead.emplace(PvName("_hm_send"), RuntimeError(70));
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  EXPECT_THAT(ReportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
  // The pass ends at the failed send flag, without reading the read flag.
  EXPECT_THAT(store->readNames, ElementsAre(PvName("_hm_send")));
  EXPECT_TRUE(store->writeNames.empty());
  EXPECT_EQ(Unit().writes, 0);
  EXPECT_EQ(Ctl().State().KommZustand, kVerbunden);

  // Readable again: the waiting write goes first, then the read brings the same values back.
  store->failRead.clear();
  // Two passes, one per request. The first sends 100 to 119 to the unit and the second fetches
  // them back; in the other order the store would end up with 200 to 219.
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(At(Pv("_hm_settemp"), i), 100 + i) << i;
  EXPECT_EQ(Pv("_hm_send").ToInteger(), 0);
  EXPECT_EQ(Pv("_hm_read").ToInteger(), 0);

  // This flag can be read but not compared, which adds the second report and lets the read
  // through.
  SetPv("_hm_send", Variant::String("ja"));
  SetPv("_hm_read", Variant::Boolean(true));
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  EXPECT_EQ(Pv("_hm_read").ToInteger(), 0);
  EXPECT_EQ(reports.size(), 2u);
}

// With Beenden set, a failure still records state and text but must not enable TimerStart, since
// that would start connecting again during teardown. In the wrong-shape test, without Beenden, the
// same timer comes on.
TEST_F(OrderTest, FailureAfterTeardownSetsTextsButLeavesTheStartUpOff) {
  SetPv("_hm_send", Variant::Boolean(true));
  Unit().Down();
  auto& s = TarvikTestAccess::State(Ctl());
  s.Beenden = true;
  TarvikTestAccess::GetSurface(Ctl()).TimerStart.SetEnabled(false);
  TarvikTestAccess::AuftraegeAbarbeiten(Ctl());
  EXPECT_EQ(Ctl().State().KommZustand, kGestoert);
  EXPECT_THAT(Ctl().State().FehlerMeldung, ::testing::HasSubstr("schreiben 10061"));
  EXPECT_FALSE(Ctl().GetSurface().TimerStart.Enabled());
}

}  // namespace
}  // namespace tarvik
