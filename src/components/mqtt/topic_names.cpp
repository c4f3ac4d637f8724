// A variable's full name is chosen by the control, not by MQTT: it may hold characters
// that a topic gives a meaning ('/' separates levels, '+' and '#' are wildcards in a
// subscription, a leading '$' marks the broker's own topics, NUL is not allowed), and
// bytes that a topic may not hold at all (a topic is UTF-8 without control characters:
// a client library and the broker refuse any other, so a designation typed with a tab
// or in another code page would leave its unit with no topic). Those and '%' itself are
// percent-encoded, byte by byte, so that every name has exactly one topic and the topic
// gives back the name.
#include <charconv>
#include <string>
#include <string_view>

#include "components/mqtt/topic_names.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length of the UTF-8 sequence at the start of `s` when it is one that a topic may
// hold: a well-formed character that is no control character (C0, DEL, C1), no
// surrogate and no noncharacter; 0 otherwise.
std::size_t TopicCharacterLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    n = 1;
    cp = b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  const bool nonCharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
  if (overlong || control || surrogate || nonCharacter || cp > 0x10FFFF) return 0;
  return n;
}

void AppendEscaped(std::string& out, char c) {
  const auto u = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[u >> 4];
  out += kHex[u & 0xF];
}

}  // namespace

std::string EncodeTopicName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const bool special = c == '%' || c == '+' || c == '#' || c == '/' || (c == '$' && i == 0);
    const std::size_t n = special ? 0 : TopicCharacterLength(name.substr(i));
    if (n == 0) {
      AppendEscaped(out, c);
      ++i;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string DecodeTopicName(std::string_view topic) {
  std::string out;
  out.reserve(topic.size());
  for (std::size_t i = 0; i < topic.size(); ++i) {
    if (topic[i] != '%') {
      out += topic[i];
      continue;
    }
    const int hi = i + 2 < topic.size() ? HexValue(topic[i + 1]) : -1;
    const int lo = i + 2 < topic.size() ? HexValue(topic[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      throw RuntimeError(
          err::kBadPayload,
          "Bad topic \"" + std::string(topic) + "\": '%' is not followed by two hex digits",
          "DecodeTopicName");
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string UnitTopic(const MqttSettings& settings, const MqttUnit& unit, std::string_view leaf) {
  std::string out = settings.prefix;
  out += '/';
  out += EncodeTopicName(unit.designation);
  out += '/';
  out += std::to_string(unit.number);
  out += '/';
  out += leaf;
  return out;
}

std::string VariableTopic(const MqttSettings& settings, const MqttUnit& unit,
                          std::string_view suffix) {
  if (settings.layout == TopicLayout::Name) {
    return settings.prefix + "/" +
           EncodeTopicName(ProcessVariableName(unit.designation, unit.number, std::string(suffix)));
  }
  // The variable's level is its suffix without the leading '_', which only joins it to
  // the name.
  if (suffix.starts_with('_')) suffix.remove_prefix(1);
  return UnitTopic(settings, unit, suffix);
}

std::optional<std::string> NameOfUnitTopic(std::string_view prefix, std::string_view topic) {
  if (!topic.starts_with(prefix) || topic.size() <= prefix.size() || topic[prefix.size()] != '/')
    return std::nullopt;
  topic.remove_prefix(prefix.size() + 1);
  const std::size_t a = topic.find('/');
  const std::size_t b = a == std::string_view::npos ? a : topic.find('/', a + 1);
  if (b == std::string_view::npos || topic.find('/', b + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view number = topic.substr(a + 1, b - a - 1);
  int16_t n = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // Only the number's own spelling: "02" or "+2" would be a second topic of one name.
  if (ec != std::errc() || end != number.data() + number.size() ||
      std::to_string(n) != number)
    return std::nullopt;
  const std::string leaf = "_" + std::string(topic.substr(b + 1));
  for (const char* suffix : kUnitVariableSuffixes) {
    if (leaf == suffix) return ProcessVariableName(DecodeTopicName(topic.substr(0, a)), n, leaf);
  }
  return std::nullopt;
}

}  // namespace tarvik::mqtt
