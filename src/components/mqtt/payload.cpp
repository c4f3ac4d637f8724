// The JSON form of a value (docs/mqtt.md). People type the shorthand with a command-line
// client: plain numbers, true/false, null, texts and arrays. What the control writes must
// come back exactly (its arrays keep their element type and bounds, a 32-bit integer
// stays one even where it would fit 16 bits). The store writes the shorthand wherever it
// reads back as the same value, so that a screen sees one shape per variable (an array
// of set temperatures from index 0 is a plain array, whoever wrote it), and the typed
// form {"type":...} only for what the shorthand cannot carry.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/mqtt/json_bounds.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

using nlohmann::json;

// Values nest (an element of a variant array may be an array of its own) up to this many
// levels; deeper ones are refused rather than followed.
constexpr int kMaxDepth = kMaxPayloadArrayNesting;
// The JSON nesting that such a value needs at most: its typed form takes two levels per
// variant array ({"type":"var[]","values":[...]}) and three for the innermost array
// ({"bounds":[[0,1]]}). The text is held to it before it is parsed, since everything after
// the parse (reading the document, printing part of it, the value it gives) recurses once
// per level, and a retained payload that overflowed the stack would do it at every start.
constexpr std::size_t kMaxJsonDepth = 2 * kMaxDepth + 3;
// What an error text shows of the payload.
constexpr std::size_t kShownChars = 40;

[[noreturn]] void Bad(const std::string& what) {
  throw RuntimeError(err::kBadPayload, "invalid payload: " + what, "DecodePayload");
}

// The JSON text of a scalar, which prints without recursion.
std::string ScalarText(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends the JSON text of `j` until `out` holds more than `limit` characters. Each level
// writes its bracket before it descends, so this stops within `limit` levels however deep
// `j` is, and a long array costs no more than the excerpt.
void AppendExcerpt(std::string& out, const json& j, std::size_t limit) {
  if (out.size() > limit) return;
  if (!j.is_array() && !j.is_object()) {
    out += ScalarText(j);
    return;
  }
  out += j.is_array() ? '[' : '{';
  for (auto it = j.begin(); it != j.end() && out.size() <= limit; ++it) {
    if (it != j.begin()) out += ',';
    if (j.is_object()) out += ScalarText(it.key()) + ':';
    AppendExcerpt(out, *it, limit);
  }
  out += j.is_array() ? ']' : '}';
}

// The part of the payload that an error is about, as a short quoted excerpt.
std::string Shown(const json& j) {
  std::string text;
  AppendExcerpt(text, j, kShownChars);
  return QuotedPrefix(text, kShownChars);
}

// A double that JSON cannot write as a number travels as one of these texts.
json FloatJson(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

double FloatFromJson(const json& j) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  Bad("expected a number, \"NaN\", \"Infinity\" or \"-Infinity\", got " + Shown(j));
}

json ToJson(const Variant& v);

// The value of one element of a typed array, or of a typed scalar, without its type.
json ElementJson(const Variant& v, VarType type) {
  switch (type) {
    case VarType::Integer:
      return v.ToInteger();
    case VarType::Long:
      return v.ToLong();
    case VarType::Single:
      return FloatJson(v.ToSingle());
    case VarType::Double:
      return FloatJson(v.ToDouble());
    case VarType::String:
      return v.ToString();
    case VarType::Boolean:
      return v.ToBoolean();
    default:
      return ToJson(v);  // a Variant array's element is a value of its own
  }
}

json Typed(VarType type, json value) {
  return json{{"type", VarTypeName(type)}, {"value", std::move(value)}};
}

json ArrayJson(const VariantArray& a) {
  const VarType element = a.ElementType();
  // What the shorthand reads a plain JSON array as: variants, one dimension from 0. Each
  // element is a payload of its own, so it comes back as it was.
  if (element == VarType::Variant && a.Allocated() && a.DimensionCount() == 1 &&
      a.Lbound(1) == 0) {
    json values = json::array();
    for (const Variant& e : a.Elements()) values.push_back(ToJson(e));
    return values;
  }
  json out{{"type", std::string(VarTypeName(element)) + "[]"}};
  if (!a.Allocated()) {
    out["allocated"] = false;
    return out;
  }
  if (a.DimensionCount() == 1) {
    out["lbound"] = a.Lbound(1);
  } else {
    json bounds = json::array();
    for (const Bounds& b : a.Dimensions()) bounds.push_back({b.lower, b.upper});
    out["bounds"] = std::move(bounds);
  }
  json values = json::array();
  for (const Variant& e : a.Elements()) values.push_back(ElementJson(e, element));
  out["values"] = std::move(values);
  return out;
}

json ToJson(const Variant& v) {
  if (v.IsArray()) return ArrayJson(v.Array());
  switch (v.ScalarType()) {
    case VarType::Empty:
      return json{{"type", "empty"}};
    case VarType::Null:
      return nullptr;
    case VarType::Integer:
      return v.ToInteger();
    case VarType::Long: {
      // The shorthand reads a number that fits 16 bits as a 16-bit integer.
      const int32_t n = v.ToLong();
      if (n < INT16_MIN || n > INT16_MAX) return n;
      return Typed(VarType::Long, n);
    }
    case VarType::Single:
      return Typed(VarType::Single, FloatJson(v.ToSingle()));
    case VarType::Double: {
      const double d = v.ToDouble();
      if (std::isfinite(d)) return d;
      return Typed(VarType::Double, FloatJson(d));
    }
    case VarType::String:
      return v.ToString();
    case VarType::Boolean:
      return v.ToBoolean();
    case VarType::Variant:
      break;
  }
  return nullptr;
}

Variant FromJson(const json& j, int depth);

int64_t IntegralFromJson(const json& j, int64_t lo, int64_t hi, std::string_view type) {
  bool ok = false;
  int64_t n = 0;
  if (j.is_number_integer()) {
    n = j.get<int64_t>();
    ok = true;
  } else if (j.is_number_float()) {
    const double d = j.get<double>();
    ok = std::trunc(d) == d && std::abs(d) < 1e18;
    n = ok ? static_cast<int64_t>(d) : 0;
  }
  if (!ok || n < lo || n > hi) Bad("not a value of type " + std::string(type) + ": " + Shown(j));
  return n;
}

// One value of `type` (a scalar type, or Variant for an element that is a value of its own).
Variant ScalarFromJson(const json& j, VarType type, int depth) {
  switch (type) {
    case VarType::Empty:
      return Variant();
    case VarType::Null:
      return Variant::Null();
    case VarType::Integer:
      return Variant::Integer(static_cast<int16_t>(
          IntegralFromJson(j, INT16_MIN, INT16_MAX, VarTypeName(VarType::Integer))));
    case VarType::Long:
      return Variant::Long(static_cast<int32_t>(
          IntegralFromJson(j, INT32_MIN, INT32_MAX, VarTypeName(VarType::Long))));
    case VarType::Single: {
      const double d = FloatFromJson(j);
      if (std::isfinite(d) && std::abs(d) > std::numeric_limits<float>::max()) {
        Bad("not a value of type " + std::string(VarTypeName(VarType::Single)) + ": " + Shown(j));
      }
      return Variant::Single(static_cast<float>(d));
    }
    case VarType::Double:
      return Variant::Double(FloatFromJson(j));
    case VarType::String:
      if (!j.is_string()) Bad("not a value of type str: " + Shown(j));
      return Variant::String(j.get<std::string>());
    case VarType::Boolean:
      if (!j.is_boolean()) Bad("not a value of type bool: " + Shown(j));
      return Variant::Boolean(j.get<bool>());
    case VarType::Variant:
      return FromJson(j, depth + 1);
  }
  Bad("unknown type");
}

std::vector<Bounds> BoundsFromJson(const json& j, std::size_t count) {
  std::vector<Bounds> dims;
  if (j.contains("bounds")) {
    const json& b = j["bounds"];
    if (!b.is_array() || b.empty() || b.size() > 60)
      Bad("\"bounds\" is not a list of [lower, upper]");
    for (const json& d : b) {
      if (!d.is_array() || d.size() != 2 || !d[0].is_number_integer() ||
          !d[1].is_number_integer()) {
        Bad("\"bounds\" is not a list of [lower, upper]");
      }
      const int64_t lo = d[0].get<int64_t>(), hi = d[1].get<int64_t>();
      if (lo < INT32_MIN || hi > INT32_MAX || hi < lo - 1) Bad("bounds out of range: " + Shown(d));
      dims.push_back({static_cast<int32_t>(lo), static_cast<int32_t>(hi)});
    }
    return dims;
  }
  int64_t lower = 0;
  if (j.contains("lbound")) lower = IntegralFromJson(j["lbound"], INT32_MIN, INT32_MAX, "lbound");
  if (lower + static_cast<int64_t>(count) - 1 > INT32_MAX)
    Bad("the array reaches past the index range");
  dims.push_back({static_cast<int32_t>(lower), static_cast<int32_t>(lower + count - 1)});
  return dims;
}

Variant TypedFromJson(const json& j, int depth) {
  const auto t = j.find("type");
  if (t == j.end() || !t->is_string()) Bad("an object needs a \"type\": " + Shown(j));
  std::string name = t->get<std::string>();
  const bool array = name.size() > 2 && name.ends_with("[]");
  if (array) name.resize(name.size() - 2);
  const std::optional<VarType> named = VarTypeFromName(name);
  const VarType type = named.value_or(VarType::Empty);
  if (!named || (array && (type == VarType::Empty || type == VarType::Null)) ||
      (!array && type == VarType::Variant)) {
    Bad("unknown type " + QuotedPrefix(t->get_ref<const std::string&>(), kShownChars));
  }
  if (!array) {
    if (type == VarType::Empty || type == VarType::Null) return ScalarFromJson(j, type, depth);
    const auto value = j.find("value");
    if (value == j.end()) Bad("a typed value needs a \"value\": " + Shown(j));
    return ScalarFromJson(*value, type, depth);
  }
  if (const auto alloc = j.find("allocated"); alloc != j.end()) {
    if (!alloc->is_boolean()) Bad("\"allocated\" is not true or false");
    if (!alloc->get<bool>()) return VariantArray::Unallocated(type);
  }
  const auto values = j.find("values");
  if (values == j.end() || !values->is_array()) Bad("a typed array needs a list \"values\"");
  const std::vector<Bounds> dims = BoundsFromJson(j, values->size());
  std::size_t count = 1;
  for (const Bounds& b : dims) count *= static_cast<std::size_t>(int64_t{b.upper} - b.lower + 1);
  if (count != values->size()) {
    Bad("the bounds hold " + std::to_string(count) + " elements, \"values\" " +
        std::to_string(values->size()));
  }
  VariantArray a(type, dims);
  // Elements come in storage order: the last index varies fastest.
  std::vector<int32_t> index;
  for (const Bounds& b : dims) index.push_back(b.lower);
  for (const json& e : *values) {
    a.Set(index, ScalarFromJson(e, type, depth));
    for (std::size_t d = dims.size(); d-- > 0;) {
      if (index[d] < dims[d].upper) {
        ++index[d];
        break;
      }
      index[d] = dims[d].lower;
    }
  }
  return a;
}

Variant FromJson(const json& j, int depth) {
  if (depth > kMaxDepth) Bad("arrays nested deeper than " + std::to_string(kMaxDepth));
  switch (j.type()) {
    case json::value_t::null:
      return Variant::Null();
    case json::value_t::boolean:
      return Variant::Boolean(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t{INT64_MAX}) {
        return Variant::Double(j.get<double>());
      }
      const int64_t n = j.get<int64_t>();
      if (n >= INT16_MIN && n <= INT16_MAX) return Variant::Integer(static_cast<int16_t>(n));
      if (n >= INT32_MIN && n <= INT32_MAX) return Variant::Long(static_cast<int32_t>(n));
      return Variant::Double(static_cast<double>(n));
    }
    case json::value_t::number_float:
      return Variant::Double(j.get<double>());
    case json::value_t::string:
      return Variant::String(j.get<std::string>());
    case json::value_t::array: {
      std::vector<Variant> elements;
      elements.reserve(j.size());
      for (const json& e : j) elements.push_back(FromJson(e, depth + 1));
      return VariantArray::FromValues(VarType::Variant, std::move(elements), 0);
    }
    case json::value_t::object:
      return TypedFromJson(j, depth);
    default:
      break;
  }
  Bad("not a value: " + Shown(j));
}

}  // namespace

std::string EncodePayload(const Variant& value) { return ToJson(value).dump(); }

Variant DecodePayload(std::string_view payload) {
  if (payload.empty()) return Variant();
  // Only the nesting is held here: the store keeps no payload longer than its
  // MqttSettings::maxPayloadBytes, which its user may raise.
  const std::string fault =
      JsonShapeFault(payload, std::numeric_limits<std::size_t>::max(), kMaxJsonDepth);
  if (!fault.empty()) Bad(fault + ": " + QuotedPrefix(payload, kShownChars));
  const json j = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) Bad("not JSON: " + QuotedPrefix(payload, kShownChars));
  return FromJson(j, 0);
}

}  // namespace tarvik::mqtt
