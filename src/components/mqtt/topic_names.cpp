// A variable's full name is chosen by the control, not by MQTT: it may hold characters
// that a topic gives a meaning ('/' separates levels, '+' and '#' are wildcards in a
// subscription, a leading '$' marks the broker's own topics, NUL is not allowed). Those
// and '%' itself are percent-encoded, so that every name has exactly one topic and the
// topic gives back the name.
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

}  // namespace tarvik::mqtt
