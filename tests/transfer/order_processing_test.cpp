// Order processing on a connected control: the write and read requests of the other
// screens, their acknowledgement, and the failures that drop the link.
#include <gmock/gmock.h>

#include <algorithm>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

using ::testing::ElementsAre;

class OrderTest : public ControlTest {
 protected:
  void SetUp() override {
    init();
    loop.runUntil(Millis(4000));  // connected at 3.2 s, first connected tick at 4 s
    ASSERT_EQ(ctl().state().KommZustand, kVerbunden);
    store->readNames.clear();
    store->writeNames.clear();
  }
  SimulatedUnit& unit() { return scratch.unit(2); }  // the unit init() gives
  void tick() { loop.runFor(Millis(1000)); }
  const Variant& deviceTemps() { return unit().setTemp(); }
  int16_t at(const Variant& v, int i) { return v.array().at({i}).toInteger(); }
  bool wasRead(const std::string& suffix) {
    return std::count(store->readNames.begin(), store->readNames.end(), pvName(suffix)) > 0;
  }
};

TEST_F(OrderTest, WriteRequestMovesTwentyTemperaturesToTheDeviceAndIsAcknowledged) {
  setPv("_hm_settemp", Int16Array(30, 100));
  setPv("_hm_send", Variant::Boolean(true));
  tick();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(at(deviceTemps(), i), 100 + i) << i;
  for (int i = 20; i < 30; ++i) EXPECT_EQ(at(deviceTemps(), i), 160) << i;
  EXPECT_EQ(unit().writes, 1);
  EXPECT_EQ(pv("_hm_send").toInteger(), 0);
  EXPECT_EQ(ctl().state().Restzeit, 30.0);
  EXPECT_EQ(ctl().state().KommMeldung, "08:00:05 Daten schreiben");
  EXPECT_FALSE(wasRead("_hm_read"));
  tick();
  EXPECT_EQ(status(), "08:00:05 Daten schreiben");
  EXPECT_EQ(unit().writes, 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(OrderTest, ReadRequestWritesTheStoreBeforeResettingTheFlag) {
  VariantArray device(VarType::Integer, {{0, 29}});
  for (int i = 0; i < 30; ++i) device.set({i}, Variant::Integer(static_cast<int16_t>(200 + i)));
  unit().setSetTemp(Variant(device));
  setPv("_hm_settemp", Variant(VariantArray(VarType::Double, {{0, 29}})));
  setPv("_hm_read", Variant::Integer(-1));
  tick();
  const Variant stored = pv("_hm_settemp");
  EXPECT_EQ(stored.array().elementType(), VarType::Double);  // the store's own type
  for (int i = 0; i < 20; ++i) EXPECT_EQ(stored.array().at({i}).toDouble(), 200 + i) << i;
  for (int i = 20; i < 30; ++i) EXPECT_EQ(stored.array().at({i}).toDouble(), 0) << i;
  EXPECT_THAT(store->writeNames, ElementsAre(pvName("_hm_settemp"), pvName("_hm_read")));
  EXPECT_EQ(pv("_hm_read").toInteger(), 0);
  EXPECT_EQ(unit().writes, 0);
  EXPECT_EQ(ctl().state().KommMeldung, "08:00:05 Daten lesen");
}

TEST_F(OrderTest, BothFlagsSetServesTheWriteFirstAndTheReadOnTheNextTick) {
  setPv("_hm_settemp", Int16Array(20, 1));
  setPv("_hm_send", Variant::Boolean(true));
  setPv("_hm_read", Variant::Boolean(true));
  tick();
  EXPECT_EQ(pv("_hm_send").toInteger(), 0);
  EXPECT_TRUE(pv("_hm_read").toBoolean());
  EXPECT_FALSE(wasRead("_hm_read"));
  tick();
  EXPECT_EQ(pv("_hm_read").toInteger(), 0);
}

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
  setPv("_hm_settemp", Int16Array(20));
  for (const auto& r : rows) {
    const int writes = unit().writes;
    setPv("_hm_send", r.flag);
    TarvikTestAccess::AuftraegeAbarbeiten(ctl());
    EXPECT_EQ(unit().writes - writes, r.request ? 1 : 0) << r.name;
  }
  // A flag that cannot be tested is reported and counts as not set.
  EXPECT_THAT(reportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
}

TEST_F(OrderTest, NoRequestMakesTwoReadsAndChangesNothing) {
  const TarvikState before = ctl().state();
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  EXPECT_THAT(store->readNames, ElementsAre(pvName("_hm_send"), pvName("_hm_read")));
  EXPECT_TRUE(store->writeNames.empty());
  EXPECT_EQ(ctl().state().KommMeldung, before.KommMeldung);
  EXPECT_EQ(ctl().state().Restzeit, before.Restzeit);
}

TEST_F(OrderTest, OutsideStateThreeNothingIsRead) {
  for (int16_t state : {kAus, kAufbau, kGestoert}) {
    TarvikTestAccess::state(ctl()).KommZustand = state;
    TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  }
  EXPECT_TRUE(store->readNames.empty());
}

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
    auto& s = TarvikTestAccess::state(ctl());
    s.KommZustand = kVerbunden;
    s.Restzeit = 12;
    TarvikTestAccess::surface(ctl()).TimerStart.setEnabled(false);
    store->readNames.clear();
    unit().setSetTemp(r.device);
    setPv("_hm_settemp", r.store);
    setPv("_hm_send", Variant::Boolean(true));
    TarvikTestAccess::AuftraegeAbarbeiten(ctl());
    EXPECT_EQ(ctl().state().FehlerMeldung, r.text) << r.name;
    EXPECT_EQ(ctl().state().KommZustand, kGestoert) << r.name;
    EXPECT_EQ(ctl().state().Restzeit, 30.0) << r.name;
    EXPECT_TRUE(ctl().surface().TimerStart.Enabled()) << r.name;
    EXPECT_EQ(wasRead("_hm_settemp"), r.storeRead) << r.name;
    EXPECT_TRUE(pv("_hm_send").toBoolean()) << r.name;
  }
  EXPECT_EQ(unit().writes, 0);
  EXPECT_TRUE(reports.empty());
}

TEST_F(OrderTest, FailedDeviceReadDropsTheLinkAndTheRequestIsServedOnceTheLinkIsBack) {
  setPv("_hm_settemp", Int16Array(20, 50));
  setPv("_hm_send", Variant::Boolean(true));
  unit().injectErrorNext(1234, "Kabel ab");
  tick();
  EXPECT_EQ(ctl().state().FehlerMeldung, "08:00:05 schreiben 1234 Kabel ab");
  EXPECT_EQ(ctl().state().KommMeldung, "08:00:05 Daten schreiben");
  EXPECT_EQ(ctl().state().KommZustand, kGestoert);
  EXPECT_TRUE(reports.empty());
  tick();
  EXPECT_EQ(view(),
            "lamp=darkred status='gestört, nächster Aufbau:00:29' error='08:00:05 schreiben 1234 Kabel ab'");
  EXPECT_TRUE(pv("_hm_send").toBoolean());
  loop.runUntil(Millis(10000));  // restart at 7 s, connected at 8.2 s, served at 9 s
  EXPECT_EQ(unit().writes, 1);
  EXPECT_EQ(at(deviceTemps(), 0), 50);
  EXPECT_EQ(pv("_hm_send").toInteger(), 0);
  loop.runUntil(Millis(20000));
  EXPECT_EQ(unit().writes, 1);
}

TEST_F(OrderTest, FailedDeviceWriteIsADeviceFailureToo) {
  setPv("_hm_settemp", Int16Array(20));
  setPv("_hm_send", Variant::Boolean(true));
  VariantArray texts(VarType::String, {{0, 29}});  // the unit takes 16-bit values only
  unit().setSetTemp(Variant(texts));
  setPv("_hm_settemp", Variant(VariantArray(VarType::String, {{0, 19}})));
  tick();
  EXPECT_EQ(ctl().state().KommZustand, kGestoert);
  EXPECT_THAT(ctl().state().FehlerMeldung, ::testing::StartsWith("08:00:05 schreiben 1002 "));
}

TEST_F(OrderTest, StoreArrayFromOneToTwentyFailsElementZeroOnly) {
  VariantArray store20(VarType::Integer, {{1, 20}});
  for (int i = 1; i <= 20; ++i) store20.set({i}, Variant::Integer(static_cast<int16_t>(i)));
  setPv("_hm_settemp", Variant(store20));
  setPv("_hm_send", Variant::Boolean(true));
  tick();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 9.0);
  EXPECT_THAT(reportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
  EXPECT_EQ(at(deviceTemps(), 0), 160);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(at(deviceTemps(), i), i);
  EXPECT_EQ(pv("_hm_send").toInteger(), 0);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
}

TEST_F(OrderTest, FailedFlagResetServesTheSameRequestAgain) {
  setPv("_hm_settemp", Int16Array(20));
  setPv("_hm_send", Variant::Boolean(true));
  store->failWrite.emplace(pvName("_hm_send"), RuntimeError(70));
  tick();
  tick();
  EXPECT_EQ(unit().writes, 2);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
}

TEST_F(OrderTest, ReadRequestWhoseValuesCannotBeStoredStaysPendingUntilTheyAre) {
  unit().setSetTemp(Int16Array(30, 200));
  setPv("_hm_settemp", Int16Array(20));
  setPv("_hm_read", Variant::Boolean(true));
  record().Restzeit = 12;
  store->failWrite.emplace(pvName("_hm_settemp"), RuntimeError(70));
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  EXPECT_THAT(reportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
  EXPECT_THAT(store->writeNames, ElementsAre(pvName("_hm_settemp")));  // no acknowledgement
  EXPECT_TRUE(pv("_hm_read").toBoolean());
  EXPECT_EQ(ctl().state().Restzeit, 12.0);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);
  EXPECT_FALSE(ctl().surface().TimerStart.Enabled());
  EXPECT_EQ(at(pv("_hm_settemp"), 0), 0);

  store->failWrite.clear();
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  EXPECT_EQ(at(pv("_hm_settemp"), 0), 200);
  EXPECT_EQ(pv("_hm_read").toInteger(), 0);
  EXPECT_EQ(ctl().state().Restzeit, 30.0);
  EXPECT_EQ(reports.size(), 1u);
}

// A send flag that cannot be read may hide a write request whose set temperatures wait
// in "_hm_settemp": a read served now would overwrite them. A send flag that reads but
// cannot be tested holds no request, so the read goes ahead.
TEST_F(OrderTest, UnreadableSendFlagHoldsBackAPendingRead) {
  unit().setSetTemp(Int16Array(30, 200));
  setPv("_hm_settemp", Int16Array(20, 100));
  setPv("_hm_send", Variant::Boolean(true));
  setPv("_hm_read", Variant::Boolean(true));
  store->failRead.emplace(pvName("_hm_send"), RuntimeError(70));
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  EXPECT_THAT(reportNames(), ElementsAre("Tarvik.AufträgeAbarbeiten"));
  EXPECT_THAT(store->readNames, ElementsAre(pvName("_hm_send")));
  EXPECT_TRUE(store->writeNames.empty());
  EXPECT_EQ(unit().writes, 0);
  EXPECT_EQ(ctl().state().KommZustand, kVerbunden);

  // Readable again: the waiting write goes first, then the read brings the same values back.
  store->failRead.clear();
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(at(pv("_hm_settemp"), i), 100 + i) << i;
  EXPECT_EQ(pv("_hm_send").toInteger(), 0);
  EXPECT_EQ(pv("_hm_read").toInteger(), 0);

  setPv("_hm_send", Variant::String("ja"));
  setPv("_hm_read", Variant::Boolean(true));
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  EXPECT_EQ(pv("_hm_read").toInteger(), 0);
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(OrderTest, FailureAfterTeardownSetsTextsButLeavesTheStartUpOff) {
  setPv("_hm_send", Variant::Boolean(true));
  unit().down();
  auto& s = TarvikTestAccess::state(ctl());
  s.Beenden = true;
  TarvikTestAccess::surface(ctl()).TimerStart.setEnabled(false);
  TarvikTestAccess::AuftraegeAbarbeiten(ctl());
  EXPECT_EQ(ctl().state().KommZustand, kGestoert);
  EXPECT_THAT(ctl().state().FehlerMeldung, ::testing::HasSubstr("schreiben 10061"));
  EXPECT_FALSE(ctl().surface().TimerStart.Enabled());
}

}  // namespace
}  // namespace tarvik
