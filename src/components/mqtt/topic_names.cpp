// A variable's full name is chosen by the control, not by MQTT: it may hold characters
// that a topic gives a meaning ('/' separates levels, '+' and '#' are wildcards in a
// subscription, a leading '$' marks the broker's own topics, NUL is not allowed). Those
// and '%' itself are percent-encoded, so that every name has exactly one topic and the
// topic gives back the name.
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

}  // namespace

std::string EncodeTopicName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool special =
        c == '%' || c == '+' || c == '#' || c == '/' || c == '\0' || (c == '$' && i == 0);
    if (special) {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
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
