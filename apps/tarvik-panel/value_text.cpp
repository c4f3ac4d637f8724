#include "value_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "tarvik/runtime_error.h"
#include "platform/text.h"

namespace tarvik::panel {

std::string MessageOf(const std::exception& e) {
  if (const auto* q = dynamic_cast<const QuotingError*>(&e)) return q->message();
  if (const auto* r = dynamic_cast<const RuntimeError*>(&e)) return r->description();
  return e.what();
}
namespace {

// A typo such as i16[0..1000000000] must not take the panel's memory. The limit holds for
// the whole value, nested arrays and "=" repeats multiplied through: copies share their
// storage, so var[0..99999]=i16[0..99999]=1 would stand for 10^10 elements in a short text.
constexpr std::int64_t kMaxElements = 1'000'000;
// The reader recurses once per array level; the limit keeps its stack small.
constexpr int kMaxDepth = 64;

struct TypeName {
  std::string_view name;
  VarType type;
};
constexpr TypeName kTypeNames[] = {
    {"i16", VarType::Integer}, {"i32", VarType::Long},     {"f32", VarType::Single},
    {"f64", VarType::Double},  {"bool", VarType::Boolean}, {"str", VarType::String},
    {"var", VarType::Variant},
};

std::optional<VarType> TypeOf(std::string_view name) {
  for (const auto& t : kTypeNames)
    if (t.name == name) return t.type;
  return std::nullopt;
}

std::string_view NameOf(VarType type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return t.name;
  return "var";
}

// The shortest text that reads back as the same value; plain decimals for the sizes a
// panel deals in (100000, not 1e+05), the exponent form beyond them.
// The writers below append to a std::string or straight into a trace line.
template <class Out, class T>
void AppendShortest(Out& out, T v) {
  char buf[64];
  const T a = v < 0 ? -v : v;
  const bool plain = a == 0 || (a >= T(1e-5) && a < T(1e15));
  auto [end, ec] = plain ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, v);
  if (ec == std::errc())
    out += std::string_view(buf, static_cast<std::size_t>(end - buf));
  else
    out += "nan";
}

template <class Out>
void AppendInteger(Out& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out += std::string_view(buf, static_cast<std::size_t>(end - buf));
}

void AppendInteger(TraceBuffer& out, std::int64_t v) { out.appendInteger(v); }

template <class Out>
void AppendTypedText(Out& out, const Variant& v);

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

// A recursive-descent reader over the whole text. `hint` is the element type of the
// array being read, which decides how a bare number is read (f32 arrays read their
// elements as single precision directly, so that the shortest text of a single reads
// back as the same single).
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Variant whole() {
    Variant v = value(VarType::Variant);
    blanks();
    if (pos_ != s_.size()) fail("unexpected '" + std::string(rest(12)) + "' after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw ValueSyntaxError(what); }

  std::string_view rest(std::size_t n) const { return s_.substr(pos_, n); }

  void blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  bool peek(char c) {
    blanks();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool accept(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  void expect(char c, const char* what) {
    if (!accept(c)) {
      if (pos_ >= s_.size()) fail(std::string("missing ") + what);
      fail(std::string("expected ") + what + " at '" + std::string(rest(12)) + "'");
    }
  }
  bool acceptText(std::string_view t) {
    blanks();
    if (s_.substr(pos_, t.size()) != t) return false;
    pos_ += t.size();
    return true;
  }

  std::string_view word() {
    blanks();
    std::size_t start = pos_;
    while (pos_ < s_.size() && IsWordChar(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // A number's text: sign, digits, optional fraction and exponent.
  struct NumberToken {
    std::string_view text;
    bool integral;
  };
  std::optional<NumberToken> numberToken() {
    blanks();
    std::size_t p = pos_;
    if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) ++p;
    std::size_t digits = p;
    while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
    if (p == digits) return std::nullopt;
    bool integral = true;
    // "0..19" is a range: its point belongs to the "..", not to the number.
    if (p < s_.size() && s_[p] == '.' && !(p + 1 < s_.size() && s_[p + 1] == '.')) {
      integral = false;
      ++p;
      std::size_t frac = p;
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
      if (p == frac)
        fail("a digit must follow the point in '" + Excerpt(s_.substr(pos_, p - pos_)) + "'");
    }
    if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
      integral = false;
      ++p;
      if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) ++p;
      std::size_t exp = p;
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
      if (p == exp) fail("an exponent needs digits");
    }
    if (p < s_.size() && IsWordChar(s_[p]))
      fail("'" + Excerpt(s_.substr(pos_, p - pos_ + 1)) + "' is not a number");
    NumberToken t{s_.substr(pos_, p - pos_), integral};
    pos_ = p;
    return t;
  }

  static std::string_view Unsigned(std::string_view t) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    return t;
  }

  std::int64_t integer(std::string_view t) {
    t = Unsigned(t);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size())
      fail("'" + Excerpt(t) + "' is out of range");
    return v;
  }

  double real(std::string_view t) {
    t = Unsigned(t);
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size())
      fail("'" + Excerpt(t) + "' is out of range");
    return v;
  }

  float single(std::string_view t) {
    t = Unsigned(t);
    float v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size())
      fail("'" + Excerpt(t) + "' is out of the single range");
    return v;
  }

  // inf, -inf and nan, which the trace writes for such floating values.
  std::optional<double> special() {
    blanks();
    bool negative = false;
    std::size_t save = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::string_view w = word();
    if (w == "inf")
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    if (w == "nan")
      return negative ? -std::numeric_limits<double>::quiet_NaN()
                      : std::numeric_limits<double>::quiet_NaN();
    pos_ = save;
    return std::nullopt;
  }

  std::string quoted() {
    expect('"', "'\"'");
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail("the text has no closing '\"'");
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) fail("the text has no closing '\"'");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'x': {
          unsigned v = 0;
          auto [end, ec] =
              std::from_chars(s_.data() + pos_, s_.data() + std::min(pos_ + 2, s_.size()), v, 16);
          if (ec != std::errc() || end != s_.data() + pos_ + 2) fail("\\x needs two hex digits");
          pos_ += 2;
          out += static_cast<char>(v);
          break;
        }
        default:
          fail(std::string("unknown escape \\") + e);
      }
    }
  }

  // A bare number: i16 when it fits, else i32; with a point or exponent f64. Inside an
  // f32 or f64 array every number is read as the array's type, since the writer gives
  // floating values without a point where they have no fraction (-0, 1e20 in full).
  Variant bareNumber(const NumberToken& t, VarType hint) {
    if (hint == VarType::Single) return Variant::Single(single(t.text));
    if (hint == VarType::Double) return Variant::Double(real(t.text));
    if (!t.integral) return Variant::Double(real(t.text));
    std::int64_t v = integer(t.text);
    if (v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max())
      return Variant::Integer(static_cast<int16_t>(v));
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      return Variant::Long(static_cast<int32_t>(v));
    fail("'" + Excerpt(t.text) + "' does not fit 32 bits; write f64:" + Excerpt(t.text));
  }

  Variant typedScalar(VarType type, std::string_view name) {
    switch (type) {
      case VarType::Integer:
      case VarType::Long: {
        auto t = numberToken();
        if (!t || !t->integral) fail(std::string(name) + ": needs an integer");
        std::int64_t v = integer(t->text);
        if (type == VarType::Integer) {
          if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
            fail("i16:" + Excerpt(t->text) + " is outside -32768..32767");
          return Variant::Integer(static_cast<int16_t>(v));
        }
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
          fail("i32:" + Excerpt(t->text) + " is outside the 32-bit range");
        return Variant::Long(static_cast<int32_t>(v));
      }
      case VarType::Single:
      case VarType::Double: {
        if (auto sp = special())
          return type == VarType::Single ? Variant::Single(static_cast<float>(*sp))
                                         : Variant::Double(*sp);
        auto t = numberToken();
        if (!t) fail(std::string(name) + ": needs a number");
        return type == VarType::Single ? Variant::Single(single(t->text))
                                       : Variant::Double(real(t->text));
      }
      case VarType::Boolean: {
        std::string_view w = word();
        if (w == "true") return Variant::Boolean(true);
        if (w == "false") return Variant::Boolean(false);
        fail("bool: needs true or false");
      }
      case VarType::String:
        if (!peek('"')) fail("str: needs a quoted text");
        return Variant::String(quoted());
      default:
        fail(std::string(name) + ": has no scalar form; write the value itself");
    }
  }

  int32_t bound() {
    auto t = numberToken();
    if (!t || !t->integral) fail("an array bound must be an integer");
    std::int64_t v = integer(t->text);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      fail("the array bound " + Excerpt(t->text) + " is out of range");
    return static_cast<int32_t>(v);
  }

  std::vector<Variant> elementList(char close, VarType hint) {
    std::vector<Variant> out;
    if (accept(close)) return out;
    for (;;) {
      out.push_back(value(hint));
      if (accept(close)) return out;
      expect(',', close == '}' ? "',' or '}'" : "',' or ']'");
    }
  }

  // Stores `values` into `array` in storage order (the last index varies fastest).
  void fill(VariantArray& array, const std::vector<Variant>& values, bool repeat) {
    const auto& dims = array.dimensions();
    const std::size_t count = array.elementCount();
    if (!repeat && values.size() > count)
      fail("the array holds " + std::to_string(count) + " elements, " +
           std::to_string(values.size()) + " are given");
    std::vector<int32_t> index(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) index[i] = dims[i].lower;
    const std::size_t n = repeat ? count : values.size();
    for (std::size_t k = 0; k < n; ++k) {
      try {
        array.set(index, repeat ? values[0] : values[k]);
      } catch (const RuntimeError& e) {
        fail("element " + std::to_string(k) + ": " + e.description());
      }
      for (std::size_t d = dims.size(); d-- > 0;) {
        if (++index[d] <= dims[d].upper) break;
        index[d] = dims[d].lower;
      }
    }
  }

  Variant typedArray(VarType type) {
    // '[' already taken.
    if (accept(']')) return Variant(VariantArray::Unallocated(type));
    std::vector<Bounds> dims;
    std::int64_t total = 1;
    for (;;) {
      int32_t lower = bound();
      if (!acceptText("..")) fail("an array bound reads LB..UB");
      int32_t upper = bound();
      if (static_cast<std::int64_t>(upper) < static_cast<std::int64_t>(lower) - 1)
        fail("the bounds " + std::to_string(lower) + ".." + std::to_string(upper) +
             " are reversed");
      total *= static_cast<std::int64_t>(upper) - lower + 1;
      if (total > kMaxElements) fail("the array is too large");
      dims.push_back({lower, upper});
      if (accept(']')) break;
      expect(',', "',' or ']'");
    }
    count(total);
    VariantArray array = [&] {
      try {
        return VariantArray(type, dims);
      } catch (const RuntimeError& e) {
        fail("the array cannot be made: " + e.description());
      }
    }();
    if (accept('{')) {
      fill(array, elementList('}', type), false);
    } else if (accept('=')) {
      const std::int64_t before = elements_;
      Variant element = value(type);
      // The element was counted once as it was read; its other copies count as well.
      count((elements_ - before) * std::max<std::int64_t>(total - 1, 0));
      fill(array, {std::move(element)}, true);
    }
    return Variant(std::move(array));
  }

  // Counts `n` more elements of the whole value against its limit.
  void count(std::int64_t n) {
    elements_ += n;
    if (elements_ > kMaxElements)
      fail("the value holds more than " + std::to_string(kMaxElements) + " elements in all");
  }

  // One more array level for as long as it lives.
  class Nesting {
   public:
    explicit Nesting(Reader& r) : r_(r) {
      if (++r_.depth_ > kMaxDepth)
        r_.fail("nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
    }
    ~Nesting() { --r_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Reader& r_;
  };

  Variant value(VarType hint) {
    blanks();
    if (pos_ >= s_.size()) fail("a value is missing");
    const char c = s_[pos_];
    if (c == '"') return Variant::String(quoted());
    if (c == '[') {
      Nesting nesting(*this);
      ++pos_;
      std::vector<Variant> elements = elementList(']', VarType::Variant);
      count(static_cast<std::int64_t>(elements.size()));
      return Variant(VariantArray::FromValues(VarType::Variant, std::move(elements)));
    }
    if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
      if (hint == VarType::Single || hint == VarType::Double)
        if (auto sp = special())
          return hint == VarType::Single ? Variant::Single(static_cast<float>(*sp))
                                         : Variant::Double(*sp);
      auto t = numberToken();
      if (!t) fail("'" + std::string(rest(12)) + "' is not a number");
      return bareNumber(*t, hint);
    }
    std::size_t start = pos_;
    std::string_view w = word();
    if (w.empty()) fail("'" + std::string(rest(12)) + "' is not a value");
    if (w == "empty") return Variant();
    if (w == "null") return Variant::Null();
    if (w == "true") return Variant::Boolean(true);
    if (w == "false") return Variant::Boolean(false);
    if ((w == "inf" || w == "nan") && (hint == VarType::Single || hint == VarType::Double)) {
      pos_ = start;
      auto sp = special();
      return hint == VarType::Single ? Variant::Single(static_cast<float>(*sp))
                                     : Variant::Double(*sp);
    }
    auto type = TypeOf(w);
    if (!type)
      fail("'" + Excerpt(w) +
           "' is not a value (words: empty null true false, types: "
           "i16 i32 f32 f64 bool str var)");
    if (accept(':')) return typedScalar(*type, w);
    if (accept('[')) {
      Nesting nesting(*this);
      return typedArray(*type);
    }
    fail(std::string(w) + " needs ':' and a value, or '[' and bounds");
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;              // array levels open at pos_
  std::int64_t elements_ = 0;  // array elements of the value read so far
};

// An element of a typed array without its type, which the array gives.
template <class Out>
void AppendBareText(Out& out, VarType arrayType, const Variant& element) {
  switch (arrayType) {
    case VarType::Integer:
      return AppendInteger(out, element.toInteger());
    case VarType::Long:
      return AppendInteger(out, element.toLong());
    case VarType::Single:
      return AppendShortest(out, element.toSingle());
    case VarType::Double:
      return AppendShortest(out, element.toDouble());
    case VarType::Boolean:
      out += element.toBoolean() ? "true" : "false";
      return;
    case VarType::String:
      out += QuotedText(element.toString());
      return;
    default:
      return AppendTypedText(out, element);
  }
}

// Copies of an array share its storage, which is then the same without a look inside:
// comparing a thousand shared copies element by element would cost a thousand times
// the array.
// Floating elements are the same only bit for bit: -0 equals 0 as a number but is
// written differently, and the text of the first element stands for every other.
// The elements of an array of integers, booleans or texts are scalars of that type, for
// which being the same is being identical.
bool SameElement(VarType arrayType, const Variant& a, const Variant& b) {
  switch (arrayType) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::Boolean:
    case VarType::String:
      return a.identical(b);
    default:
      break;
  }
  if (a.isArray() && b.isArray() && &a.array() == &b.array()) return true;
  if (!a.isArray() && !b.isArray() && a.scalarType() == b.scalarType()) {
    if (a.scalarType() == VarType::Single)
      return std::bit_cast<uint32_t>(a.toSingle()) == std::bit_cast<uint32_t>(b.toSingle());
    if (a.scalarType() == VarType::Double)
      return std::bit_cast<uint64_t>(a.toDouble()) == std::bit_cast<uint64_t>(b.toDouble());
  }
  return a.identical(b);
}

template <class Out>
void AppendArrayText(Out& out, const VariantArray& a) {
  const VarType type = a.elementType();
  out += NameOf(type);
  out += '[';
  if (!a.allocated()) {
    out += ']';
    return;
  }
  const auto& dims = a.dimensions();
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ',';
    AppendInteger(out, dims[i].lower);
    out += "..";
    AppendInteger(out, dims[i].upper);
  }
  out += ']';
  const auto& el = a.elements();
  bool same = el.size() >= 2;
  for (std::size_t i = 1; same && i < el.size(); ++i) same = SameElement(type, el[i], el[0]);
  if (same) {
    out += '=';
    AppendBareText(out, type, el[0]);
    return;
  }
  out += '{';
  for (std::size_t i = 0; i < el.size(); ++i) {
    if (i) out += ',';
    AppendBareText(out, type, el[i]);
  }
  out += '}';
}

}  // namespace

Variant ParseValue(std::string_view text) { return Reader(text).whole(); }

std::string QuotedText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto hex = [](std::string& out, unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Whole UTF-8 characters stay as they are; any other byte is escaped, so that the
      // text reads back byte for byte and the trace stays valid UTF-8.
      const std::size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        hex(out, static_cast<unsigned char>(c));
      } else {
        out += text.substr(i, n);
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          hex(out, static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

namespace {

template <class Out>
void AppendTypedText(Out& out, const Variant& v) {
  if (v.isArray()) return AppendArrayText(out, v.array());
  // A scalar's type tells empty and null too: one look at the value for most of them.
  switch (v.scalarType()) {
    case VarType::Null:
      out += "null";
      return;
    case VarType::Integer:
      out += "i16:";
      return AppendInteger(out, v.toInteger());
    case VarType::Long:
      out += "i32:";
      return AppendInteger(out, v.toLong());
    case VarType::Single:
      out += "f32:";
      return AppendShortest(out, v.toSingle());
    case VarType::Double:
      out += "f64:";
      return AppendShortest(out, v.toDouble());
    case VarType::Boolean:
      out += v.toBoolean() ? "bool:true" : "bool:false";
      return;
    case VarType::String:
      out += "str:";
      out += QuotedText(v.toString());
      return;
    default:
      out += "empty";
      return;
  }
}

}  // namespace

void AppendValueText(TraceBuffer& out, const Variant& v) { AppendTypedText(out, v); }

std::string ValueText(const Variant& v) {
  std::string out;
  AppendTypedText(out, v);
  return out;
}

}  // namespace tarvik::panel
