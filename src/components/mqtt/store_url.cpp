#include <string>
#include <string_view>

#include "platform/host_port.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

[[noreturn]] void Bad(const std::string& url, const std::string& what) {
  throw RuntimeError(err::kBadStoreUrl,
                     "Bad store address \"" + url + "\": " + what +
                         " (expected mqtt://HOST[:PORT][/PREFIX] or mqtts://...)",
                     "StoreUrl");
}

}  // namespace

MqttSettings ParseStoreUrl(const std::string& url) {
  MqttSettings settings;
  std::string_view rest(url);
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

std::string StoreUrl(const MqttSettings& settings) {
  const bool v6 = settings.host.find(':') != std::string::npos;
  return std::string(settings.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + settings.host +
         (v6 ? "]" : "") + ":" + std::to_string(settings.port) + "/" + settings.prefix;
}

}  // namespace tarvik::mqtt
