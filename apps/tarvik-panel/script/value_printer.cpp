// Printing a value's text form (value_text.h), into a std::string or straight into a line
// of the trace: the shortest text that reads back as the same value.
#include <bit>
#include <charconv>
#include <cstdint>

#include "script/value_text.h"
#include "platform/text.h"

namespace tarvik::panel {
namespace {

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

void AppendInteger(TraceBuffer& out, std::int64_t v) { out.AppendInteger(v); }

template <class Out>
void AppendTypedText(Out& out, const Variant& v);

// An element of a typed array without its type, which the array gives.
template <class Out>
void AppendBareText(Out& out, VarType arrayType, const Variant& element) {
  switch (arrayType) {
    case VarType::Integer:
      return AppendInteger(out, element.ToInteger());
    case VarType::Long:
      return AppendInteger(out, element.ToLong());
    case VarType::Single:
      return AppendShortest(out, element.ToSingle());
    case VarType::Double:
      return AppendShortest(out, element.ToDouble());
    case VarType::Boolean:
      out += element.ToBoolean() ? "true" : "false";
      return;
    case VarType::String:
      out += QuotedText(element.ToString());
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
      return a.Identical(b);
    default:
      break;
  }
  if (a.IsArray() && b.IsArray() && &a.Array() == &b.Array()) return true;
  if (!a.IsArray() && !b.IsArray() && a.ScalarType() == b.ScalarType()) {
    if (a.ScalarType() == VarType::Single)
      return std::bit_cast<uint32_t>(a.ToSingle()) == std::bit_cast<uint32_t>(b.ToSingle());
    if (a.ScalarType() == VarType::Double)
      return std::bit_cast<uint64_t>(a.ToDouble()) == std::bit_cast<uint64_t>(b.ToDouble());
  }
  return a.Identical(b);
}

template <class Out>
void AppendArrayText(Out& out, const VariantArray& a) {
  const VarType type = a.ElementType();
  out += VarTypeName(type);
  out += '[';
  if (!a.Allocated()) {
    out += ']';
    return;
  }
  const auto& dims = a.Dimensions();
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ',';
    AppendInteger(out, dims[i].lower);
    out += "..";
    AppendInteger(out, dims[i].upper);
  }
  out += ']';
  const auto& el = a.Elements();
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
  if (v.IsArray()) return AppendArrayText(out, v.Array());
  // A scalar's type tells empty and null too: one look at the value for most of them.
  switch (v.ScalarType()) {
    case VarType::Null:
      out += "null";
      return;
    case VarType::Integer:
      out += "i16:";
      return AppendInteger(out, v.ToInteger());
    case VarType::Long:
      out += "i32:";
      return AppendInteger(out, v.ToLong());
    case VarType::Single:
      out += "f32:";
      return AppendShortest(out, v.ToSingle());
    case VarType::Double:
      out += "f64:";
      return AppendShortest(out, v.ToDouble());
    case VarType::Boolean:
      out += v.ToBoolean() ? "bool:true" : "bool:false";
      return;
    case VarType::String:
      out += "str:";
      out += QuotedText(v.ToString());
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
