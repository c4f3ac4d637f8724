// The panel's command language and typed values. Every value that reads must read back
// from the text the panel writes for it as the same value, bit for bit (a trace that
// shows -0 as 0 or a text with a lost byte would misreport what crossed an interface);
// parsing fails only with the parser's own errors.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "script/script.h"
#include "script/value_text.h"

namespace {

using tarvik::Variant;
using tarvik::VarType;
using tarvik::fuzz::Check;
using namespace tarvik::panel;

// Same type, shape and elements; floating values by their bits, so that -0 differs
// from 0 and a NaN equals itself.
bool Same(const Variant& a, const Variant& b) {
  if (a.GetVarType() != b.GetVarType()) return false;
  if (a.IsArray()) {
    const auto& x = a.Array();
    const auto& y = b.Array();
    if (x.Allocated() != y.Allocated() || x.Dimensions() != y.Dimensions()) return false;
    for (std::size_t i = 0; i < x.Elements().size(); ++i) {
      if (!Same(x.Elements()[i], y.Elements()[i])) return false;
    }
    return true;
  }
  switch (a.ScalarType()) {
    case VarType::Empty:
    case VarType::Null:
      return true;
    case VarType::Single:
      return std::bit_cast<uint32_t>(a.ToSingle()) == std::bit_cast<uint32_t>(b.ToSingle());
    case VarType::Double:
      return std::bit_cast<uint64_t>(a.ToDouble()) == std::bit_cast<uint64_t>(b.ToDouble());
    default:
      return a.Identical(b);
  }
}

void CheckRoundTrip(const Variant& value) {
  const std::string text = ValueText(value);
  Variant again;
  try {
    again = ParseValue(text);
  } catch (const ValueSyntaxError& e) {
    Check(false, "the text written for a value does not read back: " + text + ": " + e.what());
  }
  Check(Same(value, again), "the value read back differs from the one written: " + text);
  Check(ValueText(again) == text, "the text of the value read back differs: " + text);
}

void CheckText(const std::string& text) {
  Check(ParseValue(QuotedText(text)).ToString() == text,
        "a text does not read back from its quoted form: " + QuotedText(text));
}

void CheckCommand(const Command& c) {
  CheckRoundTrip(c.value);
  CheckText(c.text);
  CheckText(c.name);
  if (c.kind == CommandKind::Wait) {
    Check(ParseDuration(std::to_string(c.duration.count()) + "ms") == c.duration,
          "a duration does not read back in milliseconds");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  try {
    CheckRoundTrip(ParseValue(input));
  } catch (const ValueSyntaxError&) {
  }

  // The whole input as a scenario, and each of its lines as a line of the panel's input.
  std::istringstream script{std::string(input)};
  for (const Command& c : ParseScript(script).commands) CheckCommand(c);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    try {
      if (auto c = ParseCommand(input.substr(start, end - start), Dialect::Interactive)) {
        CheckCommand(*c);
      }
    } catch (const CommandError&) {
    }
    start = end + 1;
  }
  return 0;
}
