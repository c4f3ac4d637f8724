/*
 * Checks the variant value type: how scalars convert, print and compare, and how arrays of them
 * index, store and copy. Scalar cases are rows of a table whose expressions are reduced to text,
 * so a result and a raised error number are checked by the same string comparison. The array tests
 * work on array objects directly and compare elements with Identical, or catch the runtime error
 * and check its number. A rule runs through them: a store into a typed array converts like
 * ConvertedTo, and a failed store leaves the element as it was.
 */
#include "tarvik/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

// The outcome of an expression as text: its value, or "error N" when it raises.
std::string Outcome(const std::function<std::string()>& expr) {
  // Nothing but RuntimeError is turned into text. Another exception type passes through and fails
  // the test in GoogleTest, so it can't be mistaken for an expected error row.
  try {
    return expr();
  } catch (const RuntimeError& e) {
    return "error " + std::to_string(e.Number());
  }
}

std::string TriText(Tri t) {
  switch (t) {
    case Tri::True:
      return "True";
    case Tri::False:
      return "False";
    case Tri::Null:
      return "Null";
  }
  // Reached if the value is none of the three enumerators. No row expects "?", so such a result
  // fails its row.
  return "?";
}

// A default-constructed Variant is Empty, which differs from Null: Empty converts to 0, "" or
// False, while Null raises error 94. Both constants have static storage, so the captureless
// lambdas in the table can name them.
const Variant kEmpty;
const Variant kNull = Variant::Null();
// These one-letter makers fix the stored type, which a bare literal would leave open: I(3) and
// D(3.0) hold the same number but report type codes 2 and 5.
Variant I(int16_t v) { return Variant::Integer(v); }
Variant L(int32_t v) { return Variant::Long(v); }
Variant F(float v) { return Variant::Single(v); }
Variant D(double v) { return Variant::Double(v); }
Variant S(std::string v) { return Variant::String(std::move(v)); }
Variant B(bool v) { return Variant::Boolean(v); }
// A one-element Integer array, converted implicitly from VariantArray to Variant. It feeds the
// rows where an array meets a scalar conversion or comparison and must raise error 13.
Variant A() { return VariantArray::FromValues(VarType::Integer, {I(1)}); }

// The conversion runs before to_string, so an error it raises leaves here unhandled and becomes
// "error N" in Outcome.
std::string Int(const Variant& v) { return std::to_string(v.ToInteger()); }
std::string Lng(const Variant& v) { return std::to_string(v.ToLong()); }
std::string Dbl(const Variant& v) { return Variant::Double(v.ToDouble()).ToString(); }
std::string Sng(const Variant& v) { return Variant::Single(v.ToSingle()).ToString(); }
// Truth is tested on the unrounded value: 0.001 gives True although it would round to the integer
// 0.
std::string Bln(const Variant& v) { return BooleanText(v.ToBoolean()); }
std::string Str(const Variant& v) { return v.ToString(); }
// Comparison has three results, not two: a Null on either side gives Null, even Null against Null.
// IsTrue then reduces that to false when it is used as a condition.
std::string Eq(const Variant& a, const Variant& b) { return TriText(CompareEqual(a, b)); }
std::string Gt(const Variant& a, const Variant& b) { return TriText(CompareGreater(a, b)); }
// An array reports 8192 plus the code of its element type: an Integer array gives 8192 + 2 = 8194,
// a Variant array 8192 + 12 = 8204.
std::string Type(const Variant& v) { return std::to_string(v.GetVarType()); }

struct Row {
  const char* name;
  // Held as a function so that it runs inside Outcome. Evaluated while the table is built, a
  // raising row would end the test before the first comparison.
  std::function<std::string()> expr;
  std::string expected;
};

TEST(VariantTest, ConversionsAndComparisons) {
  // Rounding comes before the range check, which decides the rows at the limits: 32767.5 goes to
  // the even 32768 and overflows, while -32768.5 goes to the even -32768 and fits. Text follows
  // the same path once parsed, so "0.5" gives 0 and "40000" raises error 6, not 13. Two texts
  // compare by code point, so "10" is not greater than "9"; text against a number compares by
  // value, so "3.0" equals 3.
  const Row rows[] = {
      // To 16-bit: half to even, range -32768..32767.
      {"integer of 2.5 rounds to even", [] { return Int(D(2.5)); }, "2"},
      {"integer of 3.5 rounds to even", [] { return Int(D(3.5)); }, "4"},
      {"integer of -2.5 rounds to even", [] { return Int(D(-2.5)); }, "-2"},
      {"integer of 2.51 rounds up", [] { return Int(D(2.51)); }, "3"},
      {"integer of single 100.5", [] { return Int(F(100.5f)); }, "100"},
      {"integer of single 101.5", [] { return Int(F(101.5f)); }, "102"},
      {"integer 32767 fits", [] { return Int(L(32767)); }, "32767"},
      {"integer of 32767.5 overflows", [] { return Int(D(32767.5)); }, "error 6"},
      {"integer of -32768.5 rounds to -32768", [] { return Int(D(-32768.5)); }, "-32768"},
      {"integer of long 32768 overflows", [] { return Int(L(32768)); }, "error 6"},
      {"integer of -32769 overflows", [] { return Int(L(-32769)); }, "error 6"},
      {"long of 1e10 overflows", [] { return Lng(D(1e10)); }, "error 6"},
      {"long of 2147483647", [] { return Lng(D(2147483647.0)); }, "2147483647"},
      {"single of 1e300 overflows", [] { return Sng(D(1e300)); }, "error 6"},
      // Empty, null, Boolean, arrays.
      {"empty is 0", [] { return Int(kEmpty); }, "0"},
      {"empty as text is empty", [] { return Str(kEmpty); }, ""},
      {"empty is false", [] { return Bln(kEmpty); }, "False"},
      {"null to integer is invalid", [] { return Int(kNull); }, "error 94"},
      {"null to double is invalid", [] { return Dbl(kNull); }, "error 94"},
      {"null to text is invalid", [] { return Str(kNull); }, "error 94"},
      {"null to Boolean is invalid", [] { return Bln(kNull); }, "error 94"},
      {"true is -1", [] { return Int(B(true)); }, "-1"},
      {"false is 0", [] { return Lng(B(false)); }, "0"},
      {"Boolean text", [] { return Str(B(true)) + Str(B(false)); }, "TrueFalse"},
      {"nonzero is true", [] { return Bln(D(0.001)); }, "True"},
      {"array to number mismatches", [] { return Int(A()); }, "error 13"},
      {"array to text mismatches", [] { return Str(A()); }, "error 13"},
      // Text to number.
      {"text number", [] { return Int(S(" 42 ")); }, "42"},
      {"text decimal with point", [] { return Dbl(S("-1.25e2")); }, "-125"},
      {"text rounds to even", [] { return Int(S("0.5")); }, "0"},
      {"text True", [] { return Int(S("True")); }, "-1"},
      {"text false any case", [] { return Bln(S("false")); }, "False"},
      {"text no number", [] { return Int(S("abc")); }, "error 13"},
      {"text empty", [] { return Int(S("")); }, "error 13"},
      {"text with comma", [] { return Dbl(S("1,5")); }, "error 13"},
      {"text inf is no number", [] { return Dbl(S("inf")); }, "error 13"},
      {"text too large for 16 bit", [] { return Int(S("40000")); }, "error 6"},
      {"text too large for double", [] { return Dbl(S("1e999")); }, "error 6"},
      {"text too small for double is 0", [] { return Dbl(S("1e-999")); }, "0"},
      // Number to text: shortest form that reads back, '.' as separator.
      {"double 0.1", [] { return Str(D(0.1)); }, "0.1"},
      {"double 30", [] { return Str(D(30.0)); }, "30"},
      {"double -0", [] { return Str(D(-0.0)); }, "0"},
      {"double 1/3", [] { return Str(D(1.0 / 3)); }, "0.3333333333333333"},
      {"double 1e20", [] { return Str(D(1e20)); }, "1E+20"},
      {"single 0.1 reads back as single", [] { return Str(F(0.1f)); }, "0.1"},
      {"integer -5", [] { return Str(I(-5)); }, "-5"},
      {"long 100000", [] { return Str(L(100000)); }, "100000"},
      // Type codes.
      {"type empty", [] { return Type(kEmpty); }, "0"},
      {"type null", [] { return Type(kNull); }, "1"},
      {"type integer", [] { return Type(I(0)); }, "2"},
      {"type long", [] { return Type(L(0)); }, "3"},
      {"type single", [] { return Type(F(0)); }, "4"},
      {"type double", [] { return Type(D(0)); }, "5"},
      {"type string", [] { return Type(S("")); }, "8"},
      {"type Boolean", [] { return Type(B(false)); }, "11"},
      {"type integer array", [] { return Type(A()); }, "8194"},
      {"type variant array", [] { return Type(VariantArray::Unallocated(VarType::Variant)); },
       "8204"},
      // ConvertedTo.
      {"converted to integer", [] { return Type(S("7").ConvertedTo(VarType::Integer)); }, "2"},
      {"converted to variant keeps type", [] { return Type(S("7").ConvertedTo(VarType::Variant)); },
       "8"},
      {"converted to Boolean from text", [] { return Str(S("-1").ConvertedTo(VarType::Boolean)); },
       "True"},
      // Comparisons.
      {"integer equals double", [] { return Eq(I(3), D(3.0)); }, "True"},
      {"single 0.1 differs from double 0.1", [] { return Eq(F(0.1f), D(0.1)); }, "False"},
      {"true equals -1", [] { return Eq(B(true), I(-1)); }, "True"},
      {"empty equals 0", [] { return Eq(kEmpty, L(0)); }, "True"},
      {"empty equals empty text", [] { return Eq(kEmpty, S("")); }, "True"},
      {"null equals number is null", [] { return Eq(kNull, I(0)); }, "Null"},
      {"number equals null is null", [] { return Eq(I(0), kNull); }, "Null"},
      {"null equals null is null", [] { return Eq(kNull, kNull); }, "Null"},
      {"null greater is null", [] { return Gt(D(1), kNull); }, "Null"},
      {"null as condition is false",
       [] { return std::string(IsTrue(CompareEqual(kNull, kNull)) ? "True" : "False"); }, "False"},
      {"text equals number by value", [] { return Eq(S("3.0"), I(3)); }, "True"},
      {"text no number against number", [] { return Eq(S("x"), I(3)); }, "error 13"},
      {"texts by code point", [] { return Gt(S("b"), S("a")); }, "True"},
      {"texts case differs", [] { return Eq(S("A"), S("a")); }, "False"},
      {"texts umlaut after z", [] { return Gt(S("\xC3\xA4"), S("z")); }, "True"},
      {"texts are not numbers", [] { return Gt(S("10"), S("9")); }, "False"},
      {"greater numbers", [] { return Gt(L(2), D(1.5)); }, "True"},
      {"greater false on equal", [] { return Gt(L(2), D(2)); }, "False"},
      {"array compared mismatches", [] { return Eq(A(), I(1)); }, "error 13"},
  };
  for (const Row& row : rows) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, told
    // apart by its name.
    EXPECT_EQ(Outcome(row.expr), row.expected) << row.name;
  }
}

TEST(VariantArrayTest, BoundsAndIndexing) {
  // Bounds are inclusive pairs and may be negative: 1..3 and -2..0 give 3 * 3 = 9 elements.
  // Dimensions are numbered from 1 in Lbound and Ubound.
  VariantArray a(VarType::Long, {{1, 3}, {-2, 0}});
  EXPECT_EQ(a.DimensionCount(), 2);
  EXPECT_EQ(a.Lbound(1), 1);
  EXPECT_EQ(a.Ubound(2), 0);
  EXPECT_EQ(a.ElementCount(), 9u);
  EXPECT_TRUE(a.At({3, 0}).Identical(Variant::Long(0)));

  // The array holds Long, so the text is converted on the way in. The element's flat position is
  // (2 - 1) * 3 + (-1 - -2) = 4, the index used on Elements() below.
  a.Set({2, -1}, Variant::String("12"));
  EXPECT_TRUE(a.At({2, -1}).Identical(Variant::Long(12)));
  // First index varies slowest: (2,-1) is the fifth element.
  EXPECT_TRUE(a.Elements()[4].Identical(Variant::Long(12)));

  // Gives the number of the raised error, or 0 if nothing was raised, so a call that wrongly
  // succeeds shows up as 0 against the expected code.
  const auto number = [](auto fn) {
    try {
      fn();
    } catch (const RuntimeError& e) {
      return e.Number();
    }
    return 0;
  };
  // One error code covers every way to miss: an index below its lower bound, one above its upper
  // bound, too few indices, too many, and a dimension number that is too high or 0.
  EXPECT_EQ(number([&] { a.At({0, 0}); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { a.At({3, 1}); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { a.At({1}); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { a.At({1, 0, 0}); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { a.Lbound(3); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { a.Ubound(0); }), err::kSubscriptOutOfRange);

  // A failed store keeps the element.
  EXPECT_EQ(number([&] { a.Set({2, -1}, Variant::String("x")); }), err::kTypeMismatch);
  EXPECT_EQ(number([&] { a.Set({2, -1}, Variant::Null()); }), err::kInvalidUseOfNull);
  // 3e9 is beyond the Long maximum of 2147483647. The check after this covers all three failed
  // stores at once: the element still holds 12.
  EXPECT_EQ(number([&] { a.Set({2, -1}, Variant::Double(3e9)); }), err::kOverflow);
  EXPECT_TRUE(a.At({2, -1}).Identical(Variant::Long(12)));

  // An unallocated array has an element type but no dimensions, so even asking for its bounds
  // raises the subscript error. Callers must test Allocated() first if they want to avoid that.
  VariantArray none = VariantArray::Unallocated(VarType::Integer);
  EXPECT_FALSE(none.Allocated());
  EXPECT_EQ(none.DimensionCount(), 0);
  EXPECT_EQ(number([&] { none.Lbound(); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { none.Ubound(); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { none.At({0}); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([&] { none.Set({0}, Variant::Integer(1)); }), err::kSubscriptOutOfRange);

  // An upper bound one below the lower is a valid dimension with no elements, in which no index
  // can be used. One step further, 0 to -2, is refused by the constructor itself.
  VariantArray emptyDim(VarType::Integer, {{0, -1}});
  EXPECT_EQ(emptyDim.ElementCount(), 0u);
  EXPECT_EQ(number([&] { emptyDim.At({0}); }), err::kSubscriptOutOfRange);
  EXPECT_EQ(number([] { VariantArray(VarType::Integer, {{0, -2}}); }), err::kSubscriptOutOfRange);
}

// Storing any scalar into a one-dimensional array of any element type gives what the
// conversion gives, or fails as it does and keeps the element: a value of the element's
// own type takes a shorter way than the others.
TEST(VariantArrayTest, StoringIsConvertingForEveryPairOfTypes) {
  // Chosen so that conversions both succeed and fail: 70000 overflows Integer but fits Long, 3e9
  // overflows both, "x" is no number yet stores fine as text, and Null is refused by every element
  // type tried here.
  const Variant values[] = {Variant::Integer(-7),  Variant::Long(70000),
                            Variant::Single(2.5f), Variant::Double(-0.0),
                            Variant::Double(3e9),  Variant::String("12"),
                            Variant::String("x"),  Variant::Boolean(true),
                            Variant::Null(),       Variant()};
  const VarType elements[] = {VarType::Integer, VarType::Long,   VarType::Single,
                              VarType::Double,  VarType::String, VarType::Boolean};
  for (const VarType element : elements) {
    for (const Variant& value : values) {
      // A new array per pair, so no earlier store shows through. Index 0 is the middle of -1..1,
      // which leaves 2 and -2 as the nearest indices outside.
      VariantArray a(element, {{-1, 1}});
      const Variant before = a.At({0});
      int32_t expectedError = 0;
      Variant expected;
      try {
        // The direct conversion is the reference for the store below. When it raises, expected
        // stays Empty and goes unused, since the old element is compared instead.
        expected = value.ConvertedTo(element);
      } catch (const RuntimeError& e) {
        expectedError = e.Number();
      }
      int32_t error = 0;
      try {
        a.Set({0}, value);
      } catch (const RuntimeError& e) {
        error = e.Number();
      }
      const auto what = ::testing::Message() << "element type " << static_cast<int>(element)
                                             << ", value of type " << value.GetVarType();
      EXPECT_EQ(error, expectedError) << what;
      EXPECT_TRUE(a.At({0}).Identical(expectedError ? before : expected)) << what;
      // A bad index must raise even when the value would convert. Just the exception type is
      // checked, because for a value such as Null either the index or the conversion could be
      // reported.
      EXPECT_THROW(a.Set({2}, value), RuntimeError) << what;
      EXPECT_THROW(a.Set({-2}, value), RuntimeError) << what;
    }
  }
}

TEST(VariantArrayTest, FromValuesConvertsAndVariantArrayKeepsValues) {
  // The last argument is the lower bound, so two values starting at 5 end at 6. Values convert as
  // in a store: 2.5 rounds to the even 2.
  VariantArray ints =
      VariantArray::FromValues(VarType::Integer, {Variant::Double(2.5), Variant::String("7")}, 5);
  EXPECT_EQ(ints.Lbound(), 5);
  EXPECT_EQ(ints.Ubound(), 6);
  EXPECT_TRUE(ints.At({5}).Identical(Variant::Integer(2)));
  EXPECT_TRUE(ints.At({6}).Identical(Variant::Integer(7)));
  EXPECT_THROW(VariantArray::FromValues(VarType::Integer, {Variant::Long(70000)}), RuntimeError);

  // Elements of a Variant array start Empty and take values without conversion, so text stays text
  // (code 8) and even Null can be stored, which the typed arrays above refuse.
  VariantArray mixed(VarType::Variant, {{0, 1}});
  EXPECT_TRUE(mixed.At({0}).IsEmpty());
  mixed.Set({0}, Variant::String("x"));
  mixed.Set({1}, Variant::Null());
  EXPECT_EQ(mixed.At({0}).GetVarType(), 8);
  EXPECT_TRUE(mixed.At({1}).IsNull());
}

TEST(VariantArrayTest, CopiesOfAnArrayValueAreIndependent) {
  Variant original = VariantArray(VarType::Double, {{0, 19}});
  Variant copy = original;
  // Writing through the copy must not reach the original, whose element keeps its initial 0.
  copy.MutableArray().Set({3}, Variant::Double(1.5));
  EXPECT_TRUE(original.Array().At({3}).Identical(Variant::Double(0)));
  EXPECT_TRUE(copy.Array().At({3}).Identical(Variant::Double(1.5)));
  EXPECT_FALSE(original.Identical(copy));

  // An unshared value is changed in place.
  const VariantArray* before = &copy.Array();
  // After the first write the copy shares its array with no one, so a second write must keep the
  // same array object. The address comparison would catch a needless copy on each store.
  copy.MutableArray().Set({4}, Variant::Double(2));
  EXPECT_EQ(&copy.Array(), before);

  EXPECT_THROW(Variant::Long(1).Array(), RuntimeError);
  // MutableArray does not turn an Empty value into an array; it raises, as Array does on a Long.
  EXPECT_THROW(Variant().MutableArray(), RuntimeError);
}

// The names are what the panel's value texts and the store's payloads write: each reads
// back as its type, and a code without a name is told apart from every named one.
TEST(VarTypeNameTest, EachNameReadsBackAsItsType) {
  const std::pair<VarType, const char*> names[] = {
      {VarType::Empty, "empty"}, {VarType::Null, "null"},    {VarType::Integer, "i16"},
      {VarType::Long, "i32"},    {VarType::Single, "f32"},   {VarType::Double, "f64"},
      {VarType::String, "str"},  {VarType::Boolean, "bool"}, {VarType::Variant, "var"},
  };
  for (const auto& [type, name] : names) {
    EXPECT_EQ(VarTypeName(type), name);
    EXPECT_EQ(VarTypeFromName(name), type) << name;
  }
  // Code 7 has no name and prints as "?", which the next check shows does not read back, so an
  // unknown code can't return as some valid type. Reading is also exact: upper case and an array
  // suffix are rejected with nullopt rather than an exception.
  EXPECT_EQ(VarTypeName(static_cast<VarType>(7)), "?");
  EXPECT_EQ(VarTypeFromName("?"), std::nullopt);
  EXPECT_EQ(VarTypeFromName("I16"), std::nullopt);
  EXPECT_EQ(VarTypeFromName("i16[]"), std::nullopt);
}

}  // namespace
}  // namespace tarvik
