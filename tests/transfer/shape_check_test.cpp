// The shape check of the set-temperature arrays, with the bound 19.
#include <gmock/gmock.h>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

// Calls the check directly on a control that was never initialised; it needs neither a connection
// nor the store.
class ShapeCheckTest : public ControlTest {};

// What counts is the upper bound of the first dimension. The lower bound, the element type and
// further dimensions play no part: 5 to 19 passes, while 0 to 1 by 0 to 30 fails although its
// second dimension is long enough.
TEST_F(ShapeCheckTest, PassesArraysWhoseFirstDimensionReachesTheBound) {
  const struct {
    const char* name;
    Variant value;
    bool expected;
  } rows[] = {
      {"empty", Variant(), false},
      {"number", Variant::Integer(19), false},
      {"text", Variant::String("0..19"), false},
      {"null", Variant::Null(), false},
      {"0 to 19", Int16Array(20), true},
      {"0 to 18", Int16Array(19), false},
      {"0 to 99", Int16Array(100), true},
      {"1 to 20", Variant(VariantArray(VarType::Integer, {{1, 20}})), true},
      {"5 to 19", Variant(VariantArray(VarType::Double, {{5, 19}})), true},
      {"two dimensions 0 to 19", Variant(VariantArray(VarType::Integer, {{0, 19}, {0, 1}})), true},
      {"two dimensions 0 to 1", Variant(VariantArray(VarType::Integer, {{0, 1}, {0, 30}})), false},
      {"no elements", Variant(VariantArray(VarType::Integer, {{0, -1}})), false},
      {"variant elements", Variant(VariantArray(VarType::Variant, {{0, 29}})), true},
      {"texts", Variant(VariantArray(VarType::String, {{0, 19}})), true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(TarvikTestAccess::CheckVar(Ctl(), r.value, 19), r.expected) << r.name;
  // A value of the wrong shape is an ordinary "no" and is not reported.
  EXPECT_TRUE(reports.empty());
}

// An unallocated array has no bounds to ask for. The resulting error 9 stays inside the check,
// which reports it and answers false.
TEST_F(ShapeCheckTest, UnallocatedArrayFailsWithOneReport) {
  EXPECT_FALSE(TarvikTestAccess::CheckVar(
      Ctl(), Variant(VariantArray::Unallocated(VarType::Integer)), 19));
  // Stops the test here if there is no report, before reports[0] is accessed.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].number, 9.0);
  EXPECT_THAT(ReportNames(), ::testing::ElementsAre("Tarvik.CheckVar"));
}

}  // namespace
}  // namespace tarvik
