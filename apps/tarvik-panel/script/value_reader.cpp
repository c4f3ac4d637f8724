// Reading a value's text form (value_text.h): a recursive-descent reader with limits on
// the nesting and the element count, since the text comes from a script or a command line.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "script/value_text.h"
#include "tarvik/runtime_error.h"

namespace tarvik::panel {

std::string MessageOf(const std::exception& e) {
  if (const auto* q = dynamic_cast<const QuotingError*>(&e)) return q->Message();
  if (const auto* r = dynamic_cast<const RuntimeError*>(&e)) return r->Description();
  return e.what();
}

namespace {

// A typo such as i16[0..1000000000] must not take the panel's memory. The limit holds for
// the whole value, nested arrays and "=" repeats multiplied through: copies share their
// storage, so var[0..99999]=i16[0..99999]=1 would stand for 10^10 elements in a short text.
constexpr std::int64_t kMaxElements = 1'000'000;
// The reader recurses once per array level; the limit keeps its stack small.
constexpr int kMaxDepth = kMaxTextArrayNesting;

// What an error quotes of a number or a word, which may run for all of a line: the first
// characters, "..." when it goes on.
std::string Excerpt(std::string_view token) {
  constexpr std::size_t kShown = 40;
  if (token.size() <= kShown) return std::string(token);
  return std::string(token.substr(0, kShown)) + "...";
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsFloating(VarType t) { return t == VarType::Single || t == VarType::Double; }

// A number's text: sign, digits, optional fraction and exponent.
struct NumberToken {
  std::string_view text;
  bool integral;
};

// A recursive-descent reader over the whole text. `hint` is the element type of the
// array being read, which decides how a bare number is read (f32 arrays read their
// elements as single precision directly, so that the shortest text of a single reads
// back as the same single).
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Variant Whole() {
    Variant v = Value(VarType::Variant);
    Blanks();
    if (pos_ != s_.size()) Fail("unexpected '" + std::string(Rest(12)) + "' after the value");
    return v;
  }

 private:
  // One more array level for as long as it lives.
  class Nesting {
   public:
    explicit Nesting(Reader& r) : r_(r) {
      if (++r_.depth_ > kMaxDepth)
        r_.Fail("nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
    }
    ~Nesting() { --r_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Reader& r_;
  };

  [[noreturn]] void Fail(const std::string& what) const { throw ValueSyntaxError(what); }

  // --- Characters and tokens.

  std::string_view Rest(std::size_t n) const { return s_.substr(pos_, n); }

  void Blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  bool Peek(char c) {
    Blanks();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool Accept(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  void Expect(char c, const char* what) {
    if (Accept(c)) return;
    if (pos_ >= s_.size()) Fail(std::string("missing ") + what);
    Fail(std::string("expected ") + what + " at '" + std::string(Rest(12)) + "'");
  }
  bool AcceptText(std::string_view t) {
    Blanks();
    if (s_.substr(pos_, t.size()) != t) return false;
    pos_ += t.size();
    return true;
  }

  std::string_view Word() {
    Blanks();
    std::size_t start = pos_;
    while (pos_ < s_.size() && IsWordChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // The end of the digits that start at `p`.
  std::size_t SkipDigits(std::size_t p) const {
    while (p < s_.size() && IsDigit(s_[p])) ++p;
    return p;
  }

  // The end of a fraction ".DIGITS" at `p`, or `p` when there is none. "0..19" is a range:
  // its point belongs to the "..", not to the number.
  std::size_t SkipFraction(std::size_t p) const {
    if (!(p < s_.size() && s_[p] == '.') || (p + 1 < s_.size() && s_[p + 1] == '.')) return p;
    const std::size_t end = SkipDigits(p + 1);
    if (end == p + 1)
      Fail("a digit must follow the point in '" + Excerpt(s_.substr(pos_, end - pos_)) + "'");
    return end;
  }

  // The end of an exponent "e[+-]DIGITS" at `p`, or `p` when there is none.
  std::size_t SkipExponent(std::size_t p) const {
    if (!(p < s_.size() && (s_[p] == 'e' || s_[p] == 'E'))) return p;
    ++p;
    if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) ++p;
    const std::size_t end = SkipDigits(p);
    if (end == p) Fail("an exponent needs digits");
    return end;
  }

  std::optional<NumberToken> Number() {
    Blanks();
    std::size_t p = pos_;
    if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) ++p;
    const std::size_t digits = p;
    p = SkipDigits(p);
    if (p == digits) return std::nullopt;
    const std::size_t integralEnd = p;
    p = SkipExponent(SkipFraction(p));
    if (p < s_.size() && IsWordChar(s_[p]))
      Fail("'" + Excerpt(s_.substr(pos_, p - pos_ + 1)) + "' is not a number");
    NumberToken t{s_.substr(pos_, p - pos_), p == integralEnd};
    pos_ = p;
    return t;
  }

  // --- Numbers from their text.

  // `t` without a leading '+', which from_chars does not take.
  static std::string_view Unsigned(std::string_view t) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    return t;
  }

  template <class T>
  T Convert(std::string_view t, const char* range) {
    t = Unsigned(t);
    T v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size())
      Fail("'" + Excerpt(t) + "' is out of " + range);
    return v;
  }
  std::int64_t Integer(std::string_view t) { return Convert<std::int64_t>(t, "range"); }
  double Real(std::string_view t) { return Convert<double>(t, "range"); }
  float Single(std::string_view t) { return Convert<float>(t, "the single range"); }

  // inf, -inf and nan, which the trace writes for such floating values.
  std::optional<double> Special() {
    Blanks();
    bool negative = false;
    std::size_t save = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::string_view w = Word();
    if (w == "inf")
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    if (w == "nan")
      return negative ? -std::numeric_limits<double>::quiet_NaN()
                      : std::numeric_limits<double>::quiet_NaN();
    pos_ = save;
    return std::nullopt;
  }

  static Variant Floating(VarType type, double v) {
    return type == VarType::Single ? Variant::Single(static_cast<float>(v)) : Variant::Double(v);
  }

  // --- Texts.

  // The character that the escape after a backslash stands for.
  char Escape() {
    if (pos_ >= s_.size()) Fail("the text has no closing '\"'");
    const char e = s_[pos_++];
    switch (e) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case 'x': {
        unsigned v = 0;
        auto [end, ec] =
            std::from_chars(s_.data() + pos_, s_.data() + std::min(pos_ + 2, s_.size()), v, 16);
        if (ec != std::errc() || end != s_.data() + pos_ + 2) Fail("\\x needs two hex digits");
        pos_ += 2;
        return static_cast<char>(v);
      }
      default:
        Fail(std::string("unknown escape \\") + e);
    }
  }

  std::string Quoted() {
    Expect('"', "'\"'");
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) Fail("the text has no closing '\"'");
      const char c = s_[pos_++];
      if (c == '"') return out;
      out += c == '\\' ? Escape() : c;
    }
  }

  // --- Scalars.

  // A bare number: i16 when it fits, else i32; with a point or exponent f64. Inside an
  // f32 or f64 array every number is read as the array's type, since the writer gives
  // floating values without a point where they have no fraction (-0, 1e20 in full).
  Variant BareNumber(const NumberToken& t, VarType hint) {
    if (hint == VarType::Single) return Variant::Single(Single(t.text));
    if (hint == VarType::Double) return Variant::Double(Real(t.text));
    if (!t.integral) return Variant::Double(Real(t.text));
    std::int64_t v = Integer(t.text);
    if (v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max())
      return Variant::Integer(static_cast<int16_t>(v));
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      return Variant::Long(static_cast<int32_t>(v));
    Fail("'" + Excerpt(t.text) + "' does not fit 32 bits; write f64:" + Excerpt(t.text));
  }

  Variant TypedInteger(VarType type, std::string_view name) {
    auto t = Number();
    if (!t || !t->integral) Fail(std::string(name) + ": needs an integer");
    std::int64_t v = Integer(t->text);
    if (type == VarType::Integer) {
      if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
        Fail("i16:" + Excerpt(t->text) + " is outside -32768..32767");
      return Variant::Integer(static_cast<int16_t>(v));
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      Fail("i32:" + Excerpt(t->text) + " is outside the 32-bit range");
    return Variant::Long(static_cast<int32_t>(v));
  }

  Variant TypedFloating(VarType type, std::string_view name) {
    if (auto sp = Special()) return Floating(type, *sp);
    auto t = Number();
    if (!t) Fail(std::string(name) + ": needs a number");
    return type == VarType::Single ? Variant::Single(Single(t->text))
                                   : Variant::Double(Real(t->text));
  }

  // TYPE:VALUE, the ':' already taken.
  Variant TypedScalar(VarType type, std::string_view name) {
    switch (type) {
      case VarType::Integer:
      case VarType::Long:
        return TypedInteger(type, name);
      case VarType::Single:
      case VarType::Double:
        return TypedFloating(type, name);
      case VarType::Boolean: {
        std::string_view w = Word();
        if (w == "true") return Variant::Boolean(true);
        if (w == "false") return Variant::Boolean(false);
        Fail("bool: needs true or false");
      }
      case VarType::String:
        if (!Peek('"')) Fail("str: needs a quoted text");
        return Variant::String(Quoted());
      default:
        Fail(std::string(name) + ": has no scalar form; write the value itself");
    }
  }

  // --- Arrays.

  int32_t Bound() {
    auto t = Number();
    if (!t || !t->integral) Fail("an array bound must be an integer");
    std::int64_t v = Integer(t->text);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      Fail("the array bound " + Excerpt(t->text) + " is out of range");
    return static_cast<int32_t>(v);
  }

  // LB..UB[,LB..UB...]] up to the closing ']'; `total` is the element count they give.
  std::vector<Bounds> Dimensions(std::int64_t& total) {
    std::vector<Bounds> dims;
    total = 1;
    for (;;) {
      int32_t lower = Bound();
      if (!AcceptText("..")) Fail("an array bound reads LB..UB");
      int32_t upper = Bound();
      if (static_cast<std::int64_t>(upper) < static_cast<std::int64_t>(lower) - 1)
        Fail("the bounds " + std::to_string(lower) + ".." + std::to_string(upper) +
             " are reversed");
      total *= static_cast<std::int64_t>(upper) - lower + 1;
      if (total > kMaxElements) Fail("the array is too large");
      dims.push_back({lower, upper});
      if (Accept(']')) return dims;
      Expect(',', "',' or ']'");
    }
  }

  VariantArray MakeArray(VarType type, std::vector<Bounds> dims) {
    try {
      return VariantArray(type, std::move(dims));
    } catch (const RuntimeError& e) {
      Fail("the array cannot be made: " + e.Description());
    }
  }

  std::vector<Variant> ElementList(char close, VarType hint) {
    std::vector<Variant> out;
    if (Accept(close)) return out;
    for (;;) {
      out.push_back(Value(hint));
      if (Accept(close)) return out;
      Expect(',', close == '}' ? "',' or '}'" : "',' or ']'");
    }
  }

  // Stores `values` into `array` in storage order (the last index varies fastest).
  void Fill(VariantArray& array, const std::vector<Variant>& values, bool repeat) {
    const auto& dims = array.Dimensions();
    const std::size_t count = array.ElementCount();
    if (!repeat && values.size() > count)
      Fail("the array holds " + std::to_string(count) + " elements, " +
           std::to_string(values.size()) + " are given");
    std::vector<int32_t> index(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) index[i] = dims[i].lower;
    const std::size_t n = repeat ? count : values.size();
    for (std::size_t k = 0; k < n; ++k) {
      try {
        array.Set(index, repeat ? values[0] : values[k]);
      } catch (const RuntimeError& e) {
        Fail("element " + std::to_string(k) + ": " + e.Description());
      }
      for (std::size_t d = dims.size(); d-- > 0;) {
        if (++index[d] <= dims[d].upper) break;
        index[d] = dims[d].lower;
      }
    }
  }

  // The elements after the bounds: {A,B,...}, =VALUE for every one, or none.
  void Elements(VariantArray& array, VarType type, std::int64_t total) {
    if (Accept('{')) {
      Fill(array, ElementList('}', type), false);
    } else if (Accept('=')) {
      const std::int64_t before = elements_;
      Variant element = Value(type);
      // The element was counted once as it was read; its other copies count as well.
      Count((elements_ - before) * std::max<std::int64_t>(total - 1, 0));
      Fill(array, {std::move(element)}, true);
    }
  }

  // TYPE[...], the '[' already taken.
  Variant TypedArray(VarType type) {
    if (Accept(']')) return Variant(VariantArray::Unallocated(type));
    std::int64_t total = 0;
    std::vector<Bounds> dims = Dimensions(total);
    Count(total);
    VariantArray array = MakeArray(type, std::move(dims));
    Elements(array, type, total);
    return Variant(std::move(array));
  }

  // [A,B,...], the shorthand of a var array from 0.
  Variant ListArray() {
    Nesting nesting(*this);
    ++pos_;
    std::vector<Variant> elements = ElementList(']', VarType::Variant);
    Count(static_cast<std::int64_t>(elements.size()));
    return Variant(VariantArray::FromValues(VarType::Variant, std::move(elements)));
  }

  // Counts `n` more elements of the whole value against its limit.
  void Count(std::int64_t n) {
    elements_ += n;
    if (elements_ > kMaxElements)
      Fail("the value holds more than " + std::to_string(kMaxElements) + " elements in all");
  }

  // --- Values.

  Variant NumberValue(VarType hint) {
    if (IsFloating(hint))
      if (auto sp = Special()) return Floating(hint, *sp);
    auto t = Number();
    if (!t) Fail("'" + std::string(Rest(12)) + "' is not a number");
    return BareNumber(*t, hint);
  }

  // A word: empty, null, true, false, inf or nan in a floating array, or a type name
  // followed by ':' and a scalar or by '[' and an array.
  Variant WordValue(VarType hint) {
    const std::size_t start = pos_;
    const std::string_view w = Word();
    if (w.empty()) Fail("'" + std::string(Rest(12)) + "' is not a value");
    if (w == "empty") return Variant();
    if (w == "null") return Variant::Null();
    if (w == "true") return Variant::Boolean(true);
    if (w == "false") return Variant::Boolean(false);
    if ((w == "inf" || w == "nan") && IsFloating(hint)) {
      pos_ = start;
      return Floating(hint, *Special());
    }
    const std::optional<VarType> type = VarTypeFromName(w);
    if (!type)
      Fail("'" + Excerpt(w) +
           "' is not a value (words: empty null true false, types: "
           "i16 i32 f32 f64 bool str var)");
    if (Accept(':')) return TypedScalar(*type, w);
    if (Accept('[')) {
      Nesting nesting(*this);
      return TypedArray(*type);
    }
    Fail(std::string(w) + " needs ':' and a value, or '[' and bounds");
  }

  Variant Value(VarType hint) {
    Blanks();
    if (pos_ >= s_.size()) Fail("a value is missing");
    const char c = s_[pos_];
    if (c == '"') return Variant::String(Quoted());
    if (c == '[') return ListArray();
    if (c == '-' || c == '+' || IsDigit(c)) return NumberValue(hint);
    return WordValue(hint);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;              // array levels open at pos_
  std::int64_t elements_ = 0;  // array elements of the value read so far
};

}  // namespace

Variant ParseValue(std::string_view text) { return Reader(text).Whole(); }

}  // namespace tarvik::panel
