// The tagged value in which the control and its outside components (the process
// variable store, the device server) exchange data: empty, null, a scalar or an array.
// Conversions and comparisons follow the control platform's rules and raise its
// errors (RuntimeError with 6 Overflow, 9 Subscript out of range, 13 Type mismatch,
// 94 Invalid use of Null), because the control's error handling is written for them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvik/export.h"

namespace tarvik {

// The platform's variant type codes. An array reports its element type plus kArrayFlag.
enum class VarType : int16_t {
  Empty = 0,
  Null = 1,
  Integer = 2,  // 16-bit signed
  Long = 3,     // 32-bit signed
  Single = 4,
  Double = 5,
  String = 8,
  Boolean = 11,  // held as -1 (true) or 0 (false)
  Variant = 12,  // only as an array's element type: each element is a variant of its own
};
inline constexpr int32_t kArrayFlag = 8192;

// The names of the types in a value's text form (the panel's scenario language) and in the
// store's payload: "empty", "null", "i16", "i32", "f32", "f64", "bool", "str", "var". Both
// forms name an array's element type the same way, so that one reads what the other shows.
// "?" for a code that is none of these.
TARVIK_EXPORT std::string_view VarTypeName(VarType type) noexcept;
// The type `name` names; nullopt for none.
TARVIK_EXPORT std::optional<VarType> VarTypeFromName(std::string_view name) noexcept;

// How deeply arrays may nest in a value read from outside, counted in array levels: each
// reader recurses once per level and refuses a deeper value rather than follow it. The
// store's payload is held to fewer levels than the panel's text: its JSON takes up to two
// levels per array and is checked for its nesting before it is parsed (2 * 32 + 3 levels).
inline constexpr int kMaxPayloadArrayNesting = 32;
inline constexpr int kMaxTextArrayNesting = 64;

// Result of a comparison. Null compared with anything is Null; a condition treats Null
// as false (IsTrue).
enum class Tri : int8_t { False, True, Null };
constexpr bool IsTrue(Tri t) { return t == Tri::True; }

struct Bounds {
  int32_t lower;
  int32_t upper;
  bool operator==(const Bounds&) const = default;
};

class Variant;

// An array with an element type and one or more dimensions, each with its own bounds.
// It may be declared but not allocated: then it has no bounds at all and every access
// raises error 9. Elements are stored converted to the element type (a Variant array
// keeps them as given).
class TARVIK_EXPORT VariantArray {
 public:
  // An allocated array whose elements are the zero of the element type (empty for a
  // Variant array). Every dimension needs lower <= upper + 1 (upper = lower - 1 gives
  // a dimension without elements).
  VariantArray(VarType element, std::vector<Bounds> dimensions);
  // A one-dimensional array lower..lower+values.size()-1, the values converted to the
  // element type (error 6 or 13 when one does not convert).
  static VariantArray FromValues(VarType element, std::vector<Variant> values, int32_t lower = 0);
  // Declared, not allocated.
  static VariantArray Unallocated(VarType element);

  VarType ElementType() const noexcept { return element_; }
  bool Allocated() const noexcept { return allocated_; }
  // 0 for an unallocated array.
  int DimensionCount() const noexcept { return static_cast<int>(dims_.size()); }
  // Bounds of dimension 1..DimensionCount(); error 9 for an unallocated array or a
  // dimension it does not have.
  int32_t Lbound(int dimension = 1) const;
  int32_t Ubound(int dimension = 1) const;
  // Defined where Variant is complete: the size of a vector needs its element's size.
  std::size_t ElementCount() const noexcept;

  // Element access with one index per dimension; error 9 when the count of indices
  // differs from the dimension count or an index lies outside its bounds.
  const Variant& At(std::span<const int32_t> index) const;
  const Variant& At(std::initializer_list<int32_t> index) const;
  // Stores `value` converted to the element type: error 9 as for At(), or the
  // conversion's error (6, 13, 94), in which case the element keeps its value.
  void Set(std::span<const int32_t> index, const Variant& value);
  void Set(std::initializer_list<int32_t> index, const Variant& value);

  // The elements in storage order (first index varies slowest).
  const std::vector<Variant>& Elements() const noexcept { return data_; }
  const std::vector<Bounds>& Dimensions() const noexcept { return dims_; }

  // Same element type, allocation, bounds and identical elements.
  bool operator==(const VariantArray& other) const;

 private:
  VariantArray() = default;
  std::size_t Offset(std::span<const int32_t> index) const;

  VarType element_ = VarType::Variant;
  bool allocated_ = false;
  std::vector<Bounds> dims_;
  std::vector<Variant> data_;
};

class TARVIK_EXPORT Variant {
 public:
  // Empty.
  Variant() = default;
  static Variant Null();
  static Variant Integer(int16_t v);
  static Variant Long(int32_t v);
  static Variant Single(float v);
  static Variant Double(double v);
  static Variant String(std::string v);
  static Variant Boolean(bool v);
  Variant(VariantArray array);  // NOLINT(google-explicit-constructor): an array is a value

  // The platform's type code: a scalar's VarType, or the element type + kArrayFlag.
  int32_t GetVarType() const noexcept;
  // The scalar type; VarType::Variant is never returned, an array gives its element type.
  VarType ScalarType() const noexcept;
  bool IsEmpty() const noexcept;
  bool IsNull() const noexcept;
  bool IsArray() const noexcept;
  bool IsNumeric() const noexcept;  // Integer, Long, Single, Double, Boolean

  // The array held; error 13 when the value is no array.
  const VariantArray& Array() const;
  // The array held, for changing it (the value is copied first if it is shared).
  VariantArray& MutableArray();

  // The platform's conversions. Empty gives 0 (or "" / false); Boolean is -1 or 0;
  // text is parsed as a decimal number ("True"/"False" are accepted), else error 13;
  // null gives error 94; an array gives error 13. To the integer types the value is
  // rounded half to even and outside the type's range raises error 6.
  int16_t ToInteger() const;
  int32_t ToLong() const;
  float ToSingle() const;
  double ToDouble() const;
  bool ToBoolean() const;
  // Text of a scalar: numbers in decimal (shortest form that reads back), Booleans as
  // "True"/"False", empty as "". Null gives error 94, an array error 13.
  std::string ToString() const;

  // The value converted to `type` with the conversions above; Variant keeps it as it is.
  Variant ConvertedTo(VarType type) const;

  // Same type and same value (arrays element by element). Not the platform's "=",
  // which is CompareEqual: this is for tests and change detection.
  bool Identical(const Variant& other) const;

 private:
  struct EmptyTag {
    bool operator==(const EmptyTag&) const = default;
  };
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  struct Bool {
    bool value;
    bool operator==(const Bool&) const = default;
  };
  using Storage = std::variant<EmptyTag, NullTag, int16_t, int32_t, float, double, std::string,
                               Bool, std::shared_ptr<VariantArray>>;
  explicit Variant(Storage s) : v_(std::move(s)) {}
  double NumericValue() const;  // for conversions and comparisons

  Storage v_;

  // Copies the number or Boolean that `from` holds when this value holds one of the same
  // type, without the general assignment; false (and nothing changed) otherwise.
  bool AssignSameScalar(const Variant& from) noexcept;

  friend class VariantArray;  // stores its elements through AssignSameScalar
  friend Tri CompareEqual(const Variant& a, const Variant& b);
  friend Tri CompareGreater(const Variant& a, const Variant& b);
};

// The platform's comparison operators on variants. Numbers compare as numbers (empty as
// 0, Boolean as -1/0); texts compare with texts by their code points; a text compared
// with a number is converted to a number (error 13 when it is none); an array raises
// error 13. Null on either side gives Tri::Null.
TARVIK_EXPORT Tri CompareEqual(const Variant& a, const Variant& b);
TARVIK_EXPORT Tri CompareGreater(const Variant& a, const Variant& b);

// The platform's Boolean-to-text words.
inline constexpr const char* kTrueText = "True";
inline constexpr const char* kFalseText = "False";
inline const char* BooleanText(bool b) { return b ? kTrueText : kFalseText; }

}  // namespace tarvik
