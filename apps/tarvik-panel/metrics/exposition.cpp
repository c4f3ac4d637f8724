/*
 * Builds the exposition text in one growing string: Family writes a family's two header lines,
 * Sample appends its series, and Take moves the result out. The numeric Sample overloads turn
 * their number into text and end in the one here. Only label values are escaped; names, keys and
 * help texts go in as given.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace tarvik::panel {

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SampleValue(double value) {
  // to_chars would write nan and inf, which the format spells differently.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double: 3.0
  // becomes 3.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
  // HELP escapes \ and a line feed only; the panel's own help texts have neither.
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  text_ += help;
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void Exposition::Sample(std::string_view name, std::initializer_list<Label> labels,
                        std::string_view value) {
  text_ += name;
  if (labels.size() > 0) {
    text_ += '{';
    bool first = true;
    for (const auto& [key, v] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += key;
      text_ += "=\"";
      text_ += EscapeLabelValue(v);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

}  // namespace tarvik::panel
