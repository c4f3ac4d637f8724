// Where the panel serves its metrics and health answer: an address of this machine and a
// port, on the loopback unless told otherwise, so that nothing is exposed by default.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::panel {

struct MetricsAddress {
  std::string host = "127.0.0.1";  // numeric, without brackets
  uint16_t port = 0;
};

// "PORT" (on 127.0.0.1), "IPV4:PORT", "[IPV6]:PORT" or "localhost:PORT" (127.0.0.1). A
// host name other than localhost is refused: the address is bound, not looked up.
// std::invalid_argument, saying what is wrong, for anything else and for port 0.
MetricsAddress ParseMetricsAddress(const std::string& text);

// The address as a URL's authority: 127.0.0.1:9464, [::1]:9464.
std::string AuthorityText(const MetricsAddress& address);

}  // namespace tarvik::panel
