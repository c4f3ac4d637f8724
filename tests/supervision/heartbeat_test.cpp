// The heartbeat's judgement of the unit's version answer, and the countdown text.
#include <gmock/gmock.h>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

// The elements are of type Variant, so one array can mix types, such as Null at index 0 and an
// integer at index 1.
Variant Pair(Variant a, Variant b) {
  VariantArray arr(VarType::Variant, {{0, 1}});
  arr.Set({0}, a);
  arr.Set({1}, b);
  return Variant(arr);
}

struct Answer {
  const char* name;
  Variant value;
  bool expected;
};

class HeartbeatTest : public ControlTest {
 protected:
  void SetUp() override { Init(); }
};

// A zero-based pair of numbers passes here when one of them is positive: {0, 7} is true, {0, 0}
// and {-1, -3} are false, and so is Null beside 0. Arrays with fewer than two elements and a bare
// Empty are false. Answers that do not fit the pair at all, such as scalars (even 0), text, Null
// or arrays with other bounds, are true.
TEST_F(HeartbeatTest, JudgesEveryShapeOfAnswer) {
  const Variant i0 = Variant::Integer(0), n = Variant::Null(), e;
  VariantArray fromOne(VarType::Integer, {{1, 2}});
  fromOne.Set({1}, Variant::Integer(5));
  VariantArray twoDim(VarType::Integer, {{0, 1}, {0, 1}});
  const Answer answers[] = {
      {"1, 0", Pair(Variant::Integer(1), i0), true},
      {"0, 7", Pair(i0, Variant::Integer(7)), true},
      {"0, 0", Pair(i0, i0), false},
      {"-1, -3", Pair(Variant::Integer(-1), Variant::Integer(-3)), false},
      {"null, 4", Pair(n, Variant::Integer(4)), true},
      {"null, 0", Pair(n, i0), false},
      {"null, null", Pair(n, n), false},
      {"empty, empty", Pair(e, e), false},
      {"empty, 0.5", Pair(e, Variant::Double(0.5)), true},
      {"text '5', 0", Pair(Variant::String("5"), i0), true},
      {"text 'abc', 0", Pair(Variant::String("abc"), i0), true},
      {"one element", Int16Array(1, 9), false},
      {"no elements", Variant(VariantArray(VarType::Integer, {{0, -1}})), false},
      {"empty", e, false},
      {"scalar 5", Variant::Integer(5), true},
      {"scalar 0", Variant::Integer(0), true},
      {"text", Variant::String("v2.7"), true},
      {"null", n, true},
      {"indices from 1", Variant(fromOne), true},
      {"two dimensions", Variant(twoDim), true},
      {"unallocated", Variant(VariantArray::Unallocated(VarType::Integer)), true},
      {"three elements, 2 7 0", Int16Array(3, 2), true},
  };
  for (const auto& a : answers) {
    scratch.Unit(2).SetVersion(a.value);
    EXPECT_EQ(TarvikTestAccess::LebensZeichen(Ctl()), a.expected) << a.name;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(HeartbeatTest, FailedReadIsFalseWithoutReportButRenewsTextAndLog) {
  loop.SetTimeOfDay(std::chrono::hours(14) + std::chrono::minutes(3) + std::chrono::seconds(25));
  // The unary plus turns each lambda into a plain function pointer; two lambdas have different
  // types and could not share one braced list.
  for (auto fault : {+[](SimulatedUnit& u) { u.Down(); },
                     +[](SimulatedUnit& u) { u.InjectErrorNext(-2147467259, "device error"); }}) {
    // Undoes Down() of the first round, so the second one meets only the injected error.
    scratch.Unit(2).Up();
    fault(scratch.Unit(2));
    EXPECT_FALSE(TarvikTestAccess::LebensZeichen(Ctl()));
  }
  TarvikTestAccess::State(Ctl()).DatenZugriff.reset();
  EXPECT_FALSE(TarvikTestAccess::LebensZeichen(Ctl()));
  EXPECT_EQ(Ctl().State().KommMeldung, "14:03:25 verbindung testen");
  const auto lines = LogLines();
  // Two lines come from Init, and each of the three failed probes adds one.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "14:03:25 Tarvik.LebensZeichen A #HotmeltTest\\Version False");
  EXPECT_TRUE(reports.empty());
}

TEST_F(HeartbeatTest, UnwritableLogLeavesTheResultStanding) {
  module.SetApplicationPath(tempDir + "/gone/Ocx");
  EXPECT_TRUE(TarvikTestAccess::LebensZeichen(Ctl()));
  EXPECT_TRUE(reports.empty());
}

TEST_F(HeartbeatTest, CountdownText) {
  // Fractions are cut off, so 29.5 gives 00:29, and minutes run on past 59: 6000 s is 100:00. The
  // last row is the highest minute that works: 546 * 60 = 32760 fits a signed 16-bit integer, 547
  // * 60 = 32820 does not and raises error 6.
  const std::pair<double, const char*> rows[] = {
      {0, "00:00"}, {29, "00:29"}, {29.5, "00:29"}, {75, "01:15"}, {6000, "100:00"},
      {546 * 60 + 59, "546:59"}};
  for (auto [seconds, text] : rows) EXPECT_EQ(TarvikTestAccess::RestzeitText(Ctl(), seconds), text);
  try {
    TarvikTestAccess::RestzeitText(Ctl(), 547 * 60);
    ADD_FAILURE() << "547 minutes should overflow";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), 6);
  }
}

// The tick reports a countdown text that overflows and shows an empty status for it.
TEST_F(HeartbeatTest, TickShowsEmptyStatusWhenTheCountdownTextOverflows) {
  loop.RunUntil(Millis(4000));
  auto& s = TarvikTestAccess::State(Ctl());
  s.KommZustand = kGestoert;
  // 40000 s are 666 minutes, beyond the 546 the text can hold. One tick falls between 4000 and
  // 5000 ms, hence one report.
  s.Restzeit = 40000;
  loop.RunUntil(Millis(5000));
  EXPECT_EQ(Status(), "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 6.0);
  EXPECT_THAT(ReportNames(), ::testing::ElementsAre("Tarvik.Timer500_Timer"));
}

}  // namespace
}  // namespace tarvik
