/*
 * Turns a store address into settings, and settings back into an address. Parsing cuts the text
 * from the outside in: the options, the scheme, the prefix after the first '/', and what remains
 * is host and port. Port, prefix and options keep their defaults in MqttSettings unless the
 * address changes them. The first bad piece throws, quoting the whole address.
 */
#include <string>
#include <string_view>

#include "platform/host_port.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

[[noreturn]] void Bad(const std::string& url, const std::string& what) {
  throw RuntimeError(err::kBadStoreUrl,
                     "Bad store address \"" + url + "\": " + what +
                         " (expected mqtt://HOST[:PORT][/PREFIX][?OPTIONS] or mqtts://...)",
                     "StoreUrl");
}

// "layout=unit|name&discovery=PREFIX|off": what a panel's configuration chooses besides
// the broker, kept in the address so that one text says where and how.
void ParseOptions(const std::string& url, std::string_view options, MqttSettings& settings) {
  // Set once an option was seen: a second "layout" then fails its own condition and ends in the
  // last branch, instead of replacing the first.
  bool layout = false, discovery = false;
  while (!options.empty()) {
    const std::size_t amp = options.find('&');
    const std::string_view option = options.substr(0, amp);
    // A trailing '&' leaves nothing and passes; "&&" gives an option with an empty key, refused
    // below as unknown.
    options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
    const std::size_t eq = option.find('=');
    const std::string_view key = option.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
    if (key == "layout" && !layout) {
      layout = true;
      if (value == "unit") {
        settings.layout = TopicLayout::Unit;
      } else if (value == "name") {
        settings.layout = TopicLayout::Name;
      } else {
        Bad(url, "layout is \"unit\" or \"name\"");
      }
    } else if (key == "discovery" && !discovery) {
      discovery = true;
      // The test for empty comes first, since front() and back() need a character.
      if (value.empty() || value.find_first_of("+#") != std::string_view::npos ||
          value.front() == '$' || value.front() == '/' || value.back() == '/' ||
          value.find("//") != std::string_view::npos) {
        Bad(url, "discovery is a topic prefix without '+', '#' or an empty level, or \"off\"");
      }
      // "off" is kept as the empty prefix, for which ViewPublisher::Serving publishes no
      // discovery.
      settings.discoveryPrefix = value == "off" ? std::string() : std::string(value);
    } else {
      Bad(url, "unknown or repeated option \"" + std::string(key) +
                   "\" (known: layout, discovery)");
    }
  }
}

}  // namespace

MqttSettings ParseStoreUrl(const std::string& url) {
  MqttSettings settings;
  std::string_view rest(url);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    ParseOptions(url, rest.substr(q + 1), settings);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("mqtts://")) {
    rest.remove_prefix(8);
    settings.tls = true;
    settings.port = 8883;
  } else {
    Bad(url, "it does not begin with mqtt:// or mqtts://");
  }
  std::string_view authority = rest;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    const std::string_view prefix = rest.substr(slash + 1);
    if (prefix.empty()) Bad(url, "the prefix after '/' is empty");
    if (prefix.find_first_of("+#") != std::string_view::npos) {
      Bad(url, "the prefix may not hold '+' or '#'");
    }
    if (prefix.front() == '$') {
      Bad(url, "the prefix may not begin with '$', which the broker keeps for itself");
    }
    if (prefix.back() == '/' || prefix.find("//") != std::string_view::npos) {
      Bad(url, "the prefix has an empty level");
    }
    settings.prefix = std::string(prefix);
  }
  if (authority.find('@') != std::string_view::npos) {
    Bad(url, "credentials do not belong in the address; give them in the configuration");
  }
  std::string_view host;
  uint16_t port = 0;
  SplitHostPort(authority, "[::1]:1883", host, port,
                [&](const std::string& what) { Bad(url, what); });
  settings.host = std::string(host);
  if (port != 0) settings.port = port;
  return settings;
}

// Layout and discovery are not written. A host with ':' is an IPv6 address and gets brackets,
// which part its colons from the port's: ::1 and 1883 give [::1]:1883.
std::string StoreUrl(const MqttSettings& settings) {
  const bool v6 = settings.host.find(':') != std::string::npos;
  return std::string(settings.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + settings.host +
         (v6 ? "]" : "") + ":" + std::to_string(settings.port) + "/" + settings.prefix;
}

}  // namespace tarvik::mqtt
