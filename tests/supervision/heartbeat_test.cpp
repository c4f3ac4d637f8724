// The heartbeat's judgement of the unit's version answer, and the countdown text.
#include <gmock/gmock.h>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

Variant Pair(Variant a, Variant b) {
  VariantArray arr(VarType::Variant, {{0, 1}});
  arr.set({0}, a);
  arr.set({1}, b);
  return Variant(arr);
}

struct Answer {
  const char* name;
  Variant value;
  bool expected;
};

class HeartbeatTest : public ControlTest {
 protected:
  void SetUp() override { init(); }
};

TEST_F(HeartbeatTest, JudgesEveryShapeOfAnswer) {
  const Variant I0 = Variant::Integer(0), N = Variant::Null(), E;
  VariantArray fromOne(VarType::Integer, {{1, 2}});
  fromOne.set({1}, Variant::Integer(5));
  VariantArray twoDim(VarType::Integer, {{0, 1}, {0, 1}});
  const Answer answers[] = {
      {"1, 0", Pair(Variant::Integer(1), I0), true},
      {"0, 7", Pair(I0, Variant::Integer(7)), true},
      {"0, 0", Pair(I0, I0), false},
      {"-1, -3", Pair(Variant::Integer(-1), Variant::Integer(-3)), false},
      {"null, 4", Pair(N, Variant::Integer(4)), true},
      {"null, 0", Pair(N, I0), false},
      {"null, null", Pair(N, N), false},
      {"empty, empty", Pair(E, E), false},
      {"empty, 0.5", Pair(E, Variant::Double(0.5)), true},
      {"text '5', 0", Pair(Variant::String("5"), I0), true},
      {"text 'abc', 0", Pair(Variant::String("abc"), I0), true},
      {"one element", Int16Array(1, 9), false},
      {"no elements", Variant(VariantArray(VarType::Integer, {{0, -1}})), false},
      {"empty", E, false},
      {"scalar 5", Variant::Integer(5), true},
      {"scalar 0", Variant::Integer(0), true},
      {"text", Variant::String("v2.7"), true},
      {"null", N, true},
      {"indices from 1", Variant(fromOne), true},
      {"two dimensions", Variant(twoDim), true},
      {"unallocated", Variant(VariantArray::Unallocated(VarType::Integer)), true},
      {"three elements, 2 7 0", Int16Array(3, 2), true},
  };
  for (const auto& a : answers) {
    scratch.unit(2).setVersion(a.value);
    EXPECT_EQ(TarvikTestAccess::LebensZeichen(ctl()), a.expected) << a.name;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(HeartbeatTest, FailedReadIsFalseWithoutReportButRenewsTextAndLog) {
  loop.setTimeOfDay(std::chrono::hours(14) + std::chrono::minutes(3) + std::chrono::seconds(25));
  for (auto fault : {+[](SimulatedUnit& u) { u.down(); },
                     +[](SimulatedUnit& u) { u.injectErrorNext(-2147467259, "device error"); }}) {
    scratch.unit(2).up();
    fault(scratch.unit(2));
    EXPECT_FALSE(TarvikTestAccess::LebensZeichen(ctl()));
  }
  TarvikTestAccess::state(ctl()).DatenZugriff.reset();
  EXPECT_FALSE(TarvikTestAccess::LebensZeichen(ctl()));
  EXPECT_EQ(ctl().state().KommMeldung, "14:03:25 verbindung testen");
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "14:03:25 Tarvik.LebensZeichen A #HotmeltTest\\Version False");
  EXPECT_TRUE(reports.empty());
}

TEST_F(HeartbeatTest, UnwritableLogLeavesTheResultStanding) {
  module.setApplicationPath(tempDir + "/gone/Ocx");
  EXPECT_TRUE(TarvikTestAccess::LebensZeichen(ctl()));
  EXPECT_TRUE(reports.empty());
}

TEST_F(HeartbeatTest, CountdownText) {
  const std::pair<double, const char*> rows[] = {
      {0, "00:00"}, {29, "00:29"}, {29.5, "00:29"}, {75, "01:15"}, {6000, "100:00"},
      {546 * 60 + 59, "546:59"}};
  for (auto [seconds, text] : rows) EXPECT_EQ(TarvikTestAccess::RestzeitText(ctl(), seconds), text);
  try {
    TarvikTestAccess::RestzeitText(ctl(), 547 * 60);
    ADD_FAILURE() << "547 minutes should overflow";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 6);
  }
}

// The tick reports a countdown text that overflows and shows an empty status for it.
TEST_F(HeartbeatTest, TickShowsEmptyStatusWhenTheCountdownTextOverflows) {
  loop.runUntil(Millis(4000));
  auto& s = TarvikTestAccess::state(ctl());
  s.KommZustand = kGestoert;
  s.Restzeit = 40000;
  loop.runUntil(Millis(5000));
  EXPECT_EQ(status(), "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 6.0);
  EXPECT_THAT(reportNames(), ::testing::ElementsAre("Tarvik.Timer500_Timer"));
}

}  // namespace
}  // namespace tarvik
