/*
 * Holds values whose type is known only at run time, converts between those types, compares them
 * and keeps arrays of them. Conversions to a number pass through a double: NumericValue() reads
 * whatever is stored, then the target's own function rounds it and checks its range, and a value
 * that does not fit raises a RuntimeError with an error number. An array checks its indices, turns
 * them into one position in a flat vector, and converts a value to its element type before storing
 * it. Copies of a Variant share their array until one asks for write access. Comparisons take Null
 * out first, then order as text or as numbers.
 */
#include "tarvik/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/text.h"
#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

// Marked noreturn so that a function or a visitor branch with a result may end in this call
// without a return statement.
[[noreturn]] void Raise(int32_t number) { throw RuntimeError(number); }

// Empty and Null can be the type of a value but not of an array's elements; both ways of making a
// typed array refuse them through this check.
bool IsElementType(VarType t) {
  switch (t) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::Single:
    case VarType::Double:
    case VarType::String:
    case VarType::Boolean:
    case VarType::Variant:
      return true;
    default:
      return false;
  }
}

// A new array is filled with this, so that an element holds its array's type from the start.
// VariantArray::Set relies on it: its quick path compares the storage type of the element with
// that of the new value. An array of Variant starts with Empty elements.
Variant ZeroOf(VarType t) {
  switch (t) {
    case VarType::Integer:
      return Variant::Integer(0);
    case VarType::Long:
      return Variant::Long(0);
    case VarType::Single:
      return Variant::Single(0.0f);
    case VarType::Double:
      return Variant::Double(0.0);
    case VarType::String:
      return Variant::String("");
    case VarType::Boolean:
      return Variant::Boolean(false);
    default:
      return Variant();
  }
}

// Folds ASCII letters only and compares other bytes as they are, so the result does not depend on
// a locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Text as the platform reads it as a number: a decimal number with '.' as the separator
// and an optional exponent, surrounded by blanks, or the Boolean words. Parsing does not
// depend on the process locale, so a panel set to German reads the same values.
double ParseNumber(const std::string& text) {
  // A view into `text`, not a copy; it is not null-terminated where blanks were cut, so the
  // parsing below goes by length.
  std::string_view s = TrimBlanks(text);
  // The words give the same numbers as a stored Boolean does in NumericValue(): -1 for true, 0 for
  // false.
  if (EqualsIgnoringCase(s, kTrueText)) return -1.0;
  if (EqualsIgnoringCase(s, kFalseText)) return 0.0;
  bool negative = false;
  // The sign is taken off here because from_chars refuses a leading '+'. A second sign, as in
  // "+-5", then meets the digit check and is a type mismatch.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars also takes "inf", "nan" and hexadecimal forms, which are no numbers here.
  std::size_t digits = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while ".", a lone sign
  // and blank text do not.
  if (digits == 0) Raise(err::kTypeMismatch);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponentDigits;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are mismatches. The look
    // at s[e + 1] further down depends on this, as it has no bounds check of its own.
    if (exponentDigits == 0) Raise(err::kTypeMismatch);
  }
  // Whatever the scan did not consume makes the text no number: "12 3" stops at the blank, "0x1F"
  // at the x.
  if (i != s.size()) Raise(err::kTypeMismatch);
  double value = 0.0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `value` alone here, so tell overflow from underflow by the
    // exponent: a large one overflows, a small one reads as 0.
    std::size_t e = s.find_first_of("eE");
    // "1e-400" lies below the smallest double and becomes 0; "1e400" raises an overflow.
    if (e != std::string_view::npos && s[e + 1] == '-') {
      value = 0.0;
    } else {
      Raise(err::kOverflow);
    }
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    Raise(err::kTypeMismatch);
  }
  return negative ? -value : value;
}

// Round half to even, independent of the floating-point environment's rounding mode.
double RoundHalfEven(double x) {
  // With floor, the difference lies between 0 and 1 for negative numbers too, so one rule serves
  // both signs: 2.5 stays at 2, 3.5 goes from 3 to 4, and -2.5 goes from -3 up to -2. fmod gives
  // -1 for a negative odd number, hence the test against 0 and not against 1.
  double r = std::floor(x);
  double diff = x - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

template <typename Int>
Int ToInt(double x) {
  // NaN needs its own test: both range comparisons below are false for it, and it would reach the
  // cast, whose result is then undefined.
  if (std::isnan(x)) Raise(err::kOverflow);
  double r = RoundHalfEven(x);
  // The range is checked after rounding, since rounding can leave it or come back into it: for 16
  // bits, 32767.5 rounds to 32768 and overflows, while -32768.5 rounds to -32768 and fits.
  // Infinities are caught here as well.
  if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
      r > static_cast<double>(std::numeric_limits<Int>::max())) {
    Raise(err::kOverflow);
  }
  return static_cast<Int>(r);
}

template <typename Float>
std::string ShortestText(Float x) {
  // Takes the argument in its own width, since to_chars gives the fewest digits that read back as
  // the same value of that type: a Single of 0.1 becomes "0.1", where its value widened to a
  // double would show many more digits.
  if (x == 0) return "0";  // also for -0, which the platform shows without a sign
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  if (ec != std::errc()) Raise(err::kInternalError);
  std::string out(buf, end);
  // The platform writes the exponent with a capital E ("1E+20").
  for (char& c : out) {
    if (c == 'e') c = 'E';
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// VariantArray

namespace {

struct NamedType {
  std::string_view name;
  VarType type;
};
// One table serves both directions, so a name from VarTypeName() finds its type again in
// VarTypeFromName(). A type without an entry shows as "?", which is not a name that can be read
// back.
constexpr NamedType kTypeNames[] = {
    {"empty", VarType::Empty}, {"null", VarType::Null},    {"i16", VarType::Integer},
    {"i32", VarType::Long},    {"f32", VarType::Single},   {"f64", VarType::Double},
    {"str", VarType::String},  {"bool", VarType::Boolean}, {"var", VarType::Variant},
};

}  // namespace

std::string_view VarTypeName(VarType type) noexcept {
  for (const NamedType& t : kTypeNames)
    if (t.type == type) return t.name;
  return "?";
}

// The match is exact, capitals included; an unknown name gives nullopt and not an error.
std::optional<VarType> VarTypeFromName(std::string_view name) noexcept {
  for (const NamedType& t : kTypeNames)
    if (t.name == name) return t.type;
  return std::nullopt;
}

// Dimensions may be empty but not negative: bounds 0 to -1 give an extent of 0 and an array
// without elements, 0 to -2 raises. An empty list of dimensions raises too, as an array without
// storage is made by Unallocated().
VariantArray::VariantArray(VarType element, std::vector<Bounds> dimensions)
    : element_(element), allocated_(true), dims_(std::move(dimensions)) {
  if (!IsElementType(element_)) Raise(err::kTypeMismatch);
  if (dims_.empty()) Raise(err::kSubscriptOutOfRange);
  // Counted in 64 bits so that bounds near the 32-bit limits cannot wrap.
  uint64_t count = 1;
  for (const Bounds& b : dims_) {
    int64_t extent = static_cast<int64_t>(b.upper) - b.lower + 1;
    if (extent < 0) Raise(err::kSubscriptOutOfRange);
    count *= static_cast<uint64_t>(extent);
    // Checked after each factor and not once at the end: with the count held to 2^31 and an extent
    // of at most 2^32, the next product is at most 2^63 and fits in 64 bits.
    if (count > (uint64_t{1} << 31)) Raise(err::kOutOfMemory);
  }
  data_.assign(static_cast<std::size_t>(count), ZeroOf(element_));
}

VariantArray VariantArray::FromValues(VarType element, std::vector<Variant> values, int32_t lower) {
  // No values still make an allocated array, with its upper bound one below the lower: a lower
  // bound of 1 gives 1 to 0. The constructor checks the element type on this path.
  if (values.empty()) {
    return VariantArray(element, {Bounds{lower, lower - 1}});
  }
  // Worked out in 64 bits, so that a lower bound near the 32-bit limit raises an error and does
  // not wrap.
  int64_t upper = static_cast<int64_t>(lower) + static_cast<int64_t>(values.size()) - 1;
  if (upper > std::numeric_limits<int32_t>::max()) Raise(err::kSubscriptOutOfRange);
  if (!IsElementType(element)) Raise(err::kTypeMismatch);
  // Built field by field to spare the constructor's fill with zeros, so the checks and the
  // agreement between bounds and element count must be kept here by hand.
  VariantArray a;
  a.element_ = element;
  a.allocated_ = true;
  a.dims_ = {Bounds{lower, static_cast<int32_t>(upper)}};
  a.data_.reserve(values.size());
  for (Variant& v : values) {
    // A conversion that fails throws out of the loop, and the half-built array goes with it.
    a.data_.push_back(element == VarType::Variant ? std::move(v) : v.ConvertedTo(element));
  }
  return a;
}

// The array knows its element type but has no elements; Offset() refuses any index into it.
VariantArray VariantArray::Unallocated(VarType element) {
  if (!IsElementType(element)) Raise(err::kTypeMismatch);
  VariantArray a;
  a.element_ = element;
  return a;
}

std::size_t VariantArray::ElementCount() const noexcept { return data_.size(); }

// Dimensions count from 1, as in the platform's own bounds functions, while dims_ counts from 0.
int32_t VariantArray::Lbound(int dimension) const {
  if (dimension < 1 || dimension > DimensionCount()) Raise(err::kSubscriptOutOfRange);
  return dims_[static_cast<std::size_t>(dimension - 1)].lower;
}

int32_t VariantArray::Ubound(int dimension) const {
  if (dimension < 1 || dimension > DimensionCount()) Raise(err::kSubscriptOutOfRange);
  return dims_[static_cast<std::size_t>(dimension - 1)].upper;
}

namespace {

// The storage position of `index` in an array with more than one dimension, or with a
// count of indices that differs from its own.
std::size_t OffsetInDimensions(const std::vector<Bounds>& dims, std::span<const int32_t> index) {
  if (index.size() != dims.size()) Raise(err::kSubscriptOutOfRange);
  std::size_t pos = 0;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    const Bounds& b = dims[d];
    // Each index is checked against its own dimension. A check of the final position alone would
    // let an index too large in one dimension land on an element of the next row.
    if (index[d] < b.lower || index[d] > b.upper) Raise(err::kSubscriptOutOfRange);
    auto extent = static_cast<std::size_t>(static_cast<int64_t>(b.upper) - b.lower + 1);
    // The last index runs fastest. With bounds 0 to 2 and 1 to 4, index (2, 3) gives 2 after the
    // first dimension, then 2 * 4 + (3 - 1) = 10.
    pos = pos * extent + static_cast<std::size_t>(static_cast<int64_t>(index[d]) - b.lower);
  }
  return pos;
}

}  // namespace

std::size_t VariantArray::Offset(std::span<const int32_t> index) const {
  if (!allocated_) Raise(err::kSubscriptOutOfRange);
  if (index.size() == 1 && dims_.size() == 1) {
    // One dimension, as every array of set temperatures has: kept small, so that element
    // access takes it in line.
    const Bounds& b = dims_.front();
    // For an array with no elements, such as 0 to -1, no index passes both tests, so data_ is not
    // touched.
    if (index[0] < b.lower || index[0] > b.upper) Raise(err::kSubscriptOutOfRange);
    return static_cast<std::size_t>(static_cast<int64_t>(index[0]) - b.lower);
  }
  return OffsetInDimensions(dims_, index);
}

const Variant& VariantArray::At(std::span<const int32_t> index) const {
  return data_[Offset(index)];
}

const Variant& VariantArray::At(std::initializer_list<int32_t> index) const {
  // The list's storage lasts until the call ends, and the reference returned points into data_,
  // not into the list.
  return At(std::span<const int32_t>(index.begin(), index.size()));
}

void VariantArray::Set(std::span<const int32_t> index, const Variant& value) {
  // The index is checked before the value, so a bad index is the error reported even when the
  // value could not be converted either.
  std::size_t pos = Offset(index);
  // A scalar of the element type is stored as it is (converting it would give the same
  // value), a number straight into the element that holds one of its type; others are
  // converted before the store, so that a failing conversion leaves the element alone.
  if (element_ != VarType::Variant && data_[pos].AssignSameScalar(value)) return;
  // IsArray() is needed because ScalarType() gives the element type for an array: an array of Long
  // would otherwise pass as a Long. It goes on to ConvertedTo() instead, which raises a type
  // mismatch.
  if (element_ == VarType::Variant || (value.ScalarType() == element_ && !value.IsArray())) {
    data_[pos] = value;
    return;
  }
  Variant converted = value.ConvertedTo(element_);
  data_[pos] = std::move(converted);
}

void VariantArray::Set(std::initializer_list<int32_t> index, const Variant& value) {
  Set(std::span<const int32_t>(index.begin(), index.size()), value);
}

// Bounds count as well as contents: the same three values at 0 to 2 and at 1 to 3 are not equal.
// Elements must agree in type too, see Identical().
bool VariantArray::operator==(const VariantArray& other) const {
  if (element_ != other.element_ || allocated_ != other.allocated_ || dims_ != other.dims_ ||
      data_.size() != other.data_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < data_.size(); ++i) {
    if (!data_[i].Identical(other.data_[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Variant

Variant Variant::Null() { return Variant(Storage(NullTag{})); }
Variant Variant::Integer(int16_t v) { return Variant(Storage(v)); }
Variant Variant::Long(int32_t v) { return Variant(Storage(v)); }
Variant Variant::Single(float v) { return Variant(Storage(v)); }
Variant Variant::Double(double v) { return Variant(Storage(v)); }
Variant Variant::String(std::string v) { return Variant(Storage(std::move(v))); }
Variant Variant::Boolean(bool v) { return Variant(Storage(Bool{v})); }
Variant::Variant(VariantArray array) : v_(std::make_shared<VariantArray>(std::move(array))) {}

// Overwrites in place when both sides hold the same kind of number or Boolean. Text is left out,
// since copying it may allocate and throw, which noexcept rules out; so are Empty, Null and
// arrays. After false nothing has changed, and the caller must assign in the ordinary way.
bool Variant::AssignSameScalar(const Variant& from) noexcept {
  if (v_.index() != from.v_.index()) return false;
  switch (v_.index()) {
    case 2:
      *std::get_if<2>(&v_) = *std::get_if<2>(&from.v_);
      return true;
    case 3:
      *std::get_if<3>(&v_) = *std::get_if<3>(&from.v_);
      return true;
    case 4:
      *std::get_if<4>(&v_) = *std::get_if<4>(&from.v_);
      return true;
    case 5:
      *std::get_if<5>(&v_) = *std::get_if<5>(&from.v_);
      return true;
    case 7:
      *std::get_if<7>(&v_) = *std::get_if<7>(&from.v_);
      return true;
    default:
      return false;
  }
}

// The case numbers are positions in Storage, so a change in the order of its alternatives must be
// carried through here, in AssignSameScalar() and in IsNumeric(). For an array the result is the
// element type; callers that must tell the two apart ask IsArray() as well.
VarType Variant::ScalarType() const noexcept {
  switch (v_.index()) {
    case 0:
      return VarType::Empty;
    case 1:
      return VarType::Null;
    case 2:
      return VarType::Integer;
    case 3:
      return VarType::Long;
    case 4:
      return VarType::Single;
    case 5:
      return VarType::Double;
    case 6:
      return VarType::String;
    case 7:
      return VarType::Boolean;
    default:
      return std::get<std::shared_ptr<VariantArray>>(v_)->ElementType();
  }
}

int32_t Variant::GetVarType() const noexcept {
  return static_cast<int32_t>(ScalarType()) + (IsArray() ? kArrayFlag : 0);
}

bool Variant::IsEmpty() const noexcept { return std::holds_alternative<EmptyTag>(v_); }
bool Variant::IsNull() const noexcept { return std::holds_alternative<NullTag>(v_); }
bool Variant::IsArray() const noexcept {
  return std::holds_alternative<std::shared_ptr<VariantArray>>(v_);
}
bool Variant::IsNumeric() const noexcept {
  // Integer, Long, Single and Double lie side by side in the storage, Boolean after the
  // text: one look at the index rather than one per type.
  static_assert(std::is_same_v<std::variant_alternative_t<2, Storage>, int16_t> &&
                std::is_same_v<std::variant_alternative_t<5, Storage>, double> &&
                std::is_same_v<std::variant_alternative_t<6, Storage>, std::string> &&
                std::is_same_v<std::variant_alternative_t<7, Storage>, Bool>);
  const std::size_t i = v_.index();
  return (i >= 2 && i <= 5) || i == 7;
}

const VariantArray& Variant::Array() const {
  if (!IsArray()) Raise(err::kTypeMismatch);
  return *std::get<std::shared_ptr<VariantArray>>(v_);
}

// A reference from here must not be kept across a copy of the Variant: the copy shares the array
// again, and a write through the old reference would show in both. Arrays held as elements stay
// shared after the split until they are changed themselves.
VariantArray& Variant::MutableArray() {
  if (!IsArray()) Raise(err::kTypeMismatch);
  auto& p = std::get<std::shared_ptr<VariantArray>>(v_);
  // Copies of a Variant share the array until one of them changes it.
  if (p.use_count() > 1) p = std::make_shared<VariantArray>(*p);
  return *p;
}

// The common first step of the conversions to numbers and Boolean. Empty counts as 0 and True as
// -1; Null and arrays raise different errors. The remaining types, integers and Single, fit in a
// double without loss.
double Variant::NumericValue() const {
  return std::visit(
      [](const auto& x) -> double {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, EmptyTag>) {
          return 0.0;
        } else if constexpr (std::is_same_v<T, NullTag>) {
          Raise(err::kInvalidUseOfNull);
        } else if constexpr (std::is_same_v<T, Bool>) {
          return x.value ? -1.0 : 0.0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ParseNumber(x);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<VariantArray>>) {
          Raise(err::kTypeMismatch);
        } else {
          return static_cast<double>(x);
        }
      },
      v_);
}

// A value of the target type skips the way through double. Others are rounded half to even: a
// Double of 2.5 gives 2, and a Long of 40000 raises an overflow.
int16_t Variant::ToInteger() const {
  if (auto* p = std::get_if<int16_t>(&v_)) return *p;
  return ToInt<int16_t>(NumericValue());
}

int32_t Variant::ToLong() const {
  if (auto* p = std::get_if<int32_t>(&v_)) return *p;
  return ToInt<int32_t>(NumericValue());
}

float Variant::ToSingle() const {
  if (auto* p = std::get_if<float>(&v_)) return *p;
  double d = NumericValue();
  // Only finite values can overflow here, such as 1E+39; an infinity or NaN passes into the float
  // as it is.
  if (std::isfinite(d) && std::abs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    Raise(err::kOverflow);
  }
  return static_cast<float>(d);
}

double Variant::ToDouble() const { return NumericValue(); }

bool Variant::ToBoolean() const {
  if (auto* p = std::get_if<Bool>(&v_)) return p->value;
  // Text goes through the number parser, so "0" is false, "2" is true, and a text that is neither
  // a number nor a Boolean word raises a type mismatch.
  return NumericValue() != 0.0;
}

std::string Variant::ToString() const {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, EmptyTag>) {
          return "";
        } else if constexpr (std::is_same_v<T, NullTag>) {
          Raise(err::kInvalidUseOfNull);
        } else if constexpr (std::is_same_v<T, Bool>) {
          return BooleanText(x.value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<VariantArray>>) {
          Raise(err::kTypeMismatch);
        } else if constexpr (std::is_floating_point_v<T>) {
          return ShortestText(x);
        } else {
          return std::to_string(x);
        }
      },
      v_);
}

// Gives a new value and leaves this one alone. To Variant it is a plain copy, which shares an
// array; to Empty or Null the content is dropped without a look at it, so those cannot fail.
Variant Variant::ConvertedTo(VarType type) const {
  switch (type) {
    case VarType::Variant:
      return *this;
    case VarType::Empty:
      return Variant();
    case VarType::Null:
      return Null();
    case VarType::Integer:
      return Integer(ToInteger());
    case VarType::Long:
      return Long(ToLong());
    case VarType::Single:
      return Single(ToSingle());
    case VarType::Double:
      return Double(ToDouble());
    case VarType::String:
      return String(ToString());
    case VarType::Boolean:
      return Boolean(ToBoolean());
  }
  // Reached when `type` holds a number that no case names.
  Raise(err::kTypeMismatch);
}

// Stricter than CompareEqual(): an Integer 1 and a Long 1 are not identical, though they compare
// equal.
bool Variant::Identical(const Variant& other) const {
  if (v_.index() != other.v_.index()) return false;
  // Arrays are compared by content; the comparison of the storage below would only ask whether
  // both point to the same array.
  if (IsArray()) return Array() == other.Array();
  return v_ == other.v_;
}

// ---------------------------------------------------------------------------
// Comparisons

namespace {

// -1, 0 or 1 for a < b, a = b, a > b; nullopt-like Null is handled by the callers.
int Order(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) Raise(err::kTypeMismatch);
  const bool aText = a.ScalarType() == VarType::String;
  const bool bText = b.ScalarType() == VarType::String;
  // Two texts, or a text and empty (which then stands for the empty text), compare as
  // texts. UTF-8 byte order is code point order.
  if ((aText && (bText || b.IsEmpty())) || (bText && a.IsEmpty())) {
    int c = a.ToString().compare(b.ToString());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // A text against a number is read as a number: "10" is greater than 9, and "abc" against 5
  // raises a type mismatch. Empty counts as 0 here.
  double x = a.ToDouble();
  double y = b.ToDouble();
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

Tri CompareEqual(const Variant& a, const Variant& b) {
  // Null is looked for before Order() runs, so Null against an array gives Null and not a type
  // mismatch.
  if (a.IsNull() || b.IsNull()) return Tri::Null;
  return Order(a, b) == 0 ? Tri::True : Tri::False;
}

// With the arguments swapped, this answers whether `a` is less than `b`.
Tri CompareGreater(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Tri::Null;
  return Order(a, b) > 0 ? Tri::True : Tri::False;
}

}  // namespace tarvik
