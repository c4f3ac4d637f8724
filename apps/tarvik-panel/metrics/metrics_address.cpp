/*
 * Turns the listening address from text into its parts and back. Parsing splits at the last colon,
 * checks the port, then takes a host other than localhost only if inet_pton reads it as a numeric
 * address; each refusal throws with the whole input quoted. The host is kept without brackets, and
 * AuthorityText puts them back.
 */
#include "metrics/metrics_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>

namespace tarvik::panel {
namespace {

uint16_t ParsePort(const std::string& text, const std::string& whole) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is not a digit, so 80x leaves `at` short of
  // `end`; 70000 parses but fails the range.
  if (text.empty() || ec != std::errc() || at != end || value < 1 || value > 65535)
    throw std::invalid_argument("'" + whole + "': the port must be a number from 1 to 65535");
  return static_cast<uint16_t>(value);
}

}  // namespace

MetricsAddress ParseMetricsAddress(const std::string& text) {
  MetricsAddress address;
  // The last colon, because an IPv6 host has its own: [::1]:9464 splits into [::1] and 9464.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    address.port = ParsePort(text, text);
    return address;
  }
  std::string host = text.substr(0, colon);
  address.port = ParsePort(text.substr(colon + 1), text);
  bool v6 = false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    v6 = true;
  } else if (host.find(':') != std::string::npos) {
    throw std::invalid_argument("'" + text + "': an IPv6 address goes in brackets, e.g. [::1]:" +
                                std::to_string(address.port));
  }
  if (!v6 && host == "localhost") return address;
  unsigned char bytes[16];
  if (inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), bytes) != 1)
    throw std::invalid_argument("'" + text + "': '" + host + "' is not an " +
                                (v6 ? "IPv6" : "IPv4") +
                                " address (give ADDR:PORT with a numeric address, or PORT "
                                "alone for the loopback)");
  address.host = host;
  return address;
}

std::string AuthorityText(const MetricsAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace tarvik::panel
