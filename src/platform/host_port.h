// The host and port of an address's authority, "HOST[:PORT]" or "[IPV6][:PORT]", as the
// device and the store addresses write them. Inline, so that each component that parses
// an address has it without the library exporting it.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

// Splits `authority` into `host` and `port` (0 when none is given). `bad(what)` is
// called with the fault (a std::string) and must not return. `example` shows a bracketed address
// with the scheme's port, as in "[::1]:502". No host holds a bracket: one left in would be written
// back as an address that does not read.
template <class Bad>
void SplitHostPort(std::string_view authority, const char* example, std::string_view& host,
                   uint16_t& port, Bad bad) {
  host = authority;
  port = 0;
  std::string_view portText;
  bool hasPort = false;
  const bool bracketed = authority.starts_with('[');
  if (bracketed) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) bad("the [ of the address is not closed");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') bad("only :PORT may follow the address");
      portText = after.substr(1);
      hasPort = true;
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
    hasPort = true;
  }
  if (hasPort && portText.empty()) bad("the port is missing after ':'");
  if (host.empty()) bad("the host is missing");
  if (host.find_first_of("[]") != std::string_view::npos) bad("the host holds a [ or ]");
  if (!bracketed && host.find(':') != std::string_view::npos) {
    bad(std::string("an IPv6 address needs brackets, as in ") + example);
  }
  if (hasPort) {
    unsigned n = 0;
    const char* end = portText.data() + portText.size();
    const auto [p, ec] = std::from_chars(portText.data(), end, n);
    if (ec != std::errc() || p != end || n < 1 || n > 65535)
      bad("the port is not a number from 1 to 65535");
    port = static_cast<uint16_t>(n);
  }
}

}  // namespace tarvik
