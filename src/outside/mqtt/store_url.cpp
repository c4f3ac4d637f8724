/*
 * Turns a store address into MqttSettings and back. ParseStoreUrl cuts the scheme off first, then
 * the prefix at the first slash, and leaves SplitHostPort to divide what remains into host and
 * port. Each broken rule ends in Bad, which throws, so a caller gets complete settings or none.
 */
#include <charconv>
#include <string>
#include <string_view>

#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

[[noreturn]] void Bad(const std::string& url, const std::string& what) {
  throw RuntimeError(err::kBadStoreUrl,
                     "Bad store address \"" + url + "\": " + what +
                         " (expected mqtt://HOST[:PORT][/PREFIX] or mqtts://...)",
                     "StoreUrl");
}

// Splits "HOST[:PORT]" or "[V6]:PORT" into its host and port text.
void SplitHostPort(const std::string& url, std::string_view authority, std::string_view& host,
                   std::string_view& port) {
  // Both results are views into the text of the address, so they must be copied before it goes
  // away.
  host = authority;
  port = {};
  std::string_view after;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) Bad(url, "the [ of the address is not closed");
    // For "[::1]:1883" the bracket closes at 4, so the host is "::1" and the rest ":1883".
    host = authority.substr(1, close - 1);
    after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') Bad(url, "only :PORT may follow the address");
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      if (authority.find(':', colon + 1) != std::string_view::npos) {
        Bad(url, "an IPv6 address needs brackets, as in [::1]:1883");
      }
      host = authority.substr(0, colon);
      after = authority.substr(colon);
    }
  }
  if (!after.empty()) {
    port = after.substr(1);
    if (port.empty()) Bad(url, "the port is missing after ':'");
  }
  // Reached from both branches, so ":1883" and "[]:1883" are refused alike.
  if (host.empty()) Bad(url, "the host is missing");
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
    // Set before the port is parsed, so that a port given in the address replaces it.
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
    if (prefix.back() == '/' || prefix.find("//") != std::string_view::npos) {
      Bad(url, "the prefix has an empty level");
    }
    settings.prefix = std::string(prefix);
  }
  // Tested after the prefix is cut off, so an '@' within the prefix is accepted.
  if (authority.find('@') != std::string_view::npos) {
    Bad(url, "credentials do not belong in the address; give them in the configuration");
  }
  std::string_view host, port;
  SplitHostPort(url, authority, host, port);
  settings.host = std::string(host);
  if (!port.empty()) {
    unsigned n = 0;
    const char* end = port.data() + port.size();
    auto [p, ec] = std::from_chars(port.data(), end, n);
    // from_chars stops at the first character that is no digit, so "18x" leaves p short of end; a
    // number too large for unsigned sets ec instead.
    if (ec != std::errc() || p != end || n < 1 || n > 65535) {
      Bad(url, "the port is not a number from 1 to 65535");
    }
    settings.port = static_cast<uint16_t>(n);
  }
  return settings;
}

std::string StoreUrl(const MqttSettings& settings) {
  // A colon in the host means IPv6, held without brackets; they are put back so that ParseStoreUrl
  // can tell host from port.
  const bool v6 = settings.host.find(':') != std::string::npos;
  return std::string(settings.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + settings.host +
         (v6 ? "]" : "") + ":" + std::to_string(settings.port) + "/" + settings.prefix;
}

}  // namespace tarvik::mqtt
