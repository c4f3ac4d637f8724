/*
 * Converts between a Modbus device address text and a ModbusConfig, in both directions. Parsing
 * peels off the scheme, then the unit id after the first slash, then the port, and keeps the rest
 * as the host. The first part that does not fit throws, so no half-filled configuration reaches
 * the caller. A port or unit left out keeps the value a new ModbusConfig has.
 */
#include <charconv>
#include <string>
#include <string_view>

#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {
namespace {

constexpr std::string_view kScheme = "modbus://";

[[noreturn]] void Bad(const std::string& url, const std::string& what) {
  throw RuntimeError(
      err::kBadDeviceUrl,
      "Bad device address \"" + url + "\": " + what + " (expected modbus://HOST[:PORT][/UNIT-ID])",
      "DeviceUrl");
}

// The whole text must be one decimal number: "502x" and an overflowing value fail. A minus sign
// parses, so callers check the range themselves.
bool ParseNumber(std::string_view text, long& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

// Unit 0 is the broadcast address, to which no unit answers; libmodbus takes 1..247 and
// 255, the address a Modbus TCP gateway passes on to the unit behind it.
bool ValidUnit(long unit) { return (unit >= 1 && unit <= 247) || unit == 255; }

}  // namespace

ModbusConfig ParseDeviceUrl(const std::string& url) {
  if (url.compare(0, kScheme.size(), kScheme) != 0) Bad(url, "it does not begin with modbus://");
  std::string_view rest(url);
  rest.remove_prefix(kScheme.size());

  ModbusConfig config;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    long unit = 0;
    if (!ParseNumber(rest.substr(slash + 1), unit) || !ValidUnit(unit)) {
      Bad(url, "the unit id is not a number from 1 to 247 or 255");
    }
    config.unitId = static_cast<int>(unit);
    rest = rest.substr(0, slash);
  }

  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) Bad(url, "the [ of the address is not closed");
    // For "[::1]:502" the bracket closes at index 4, so the host is "::1" and ":502" remains for
    // the port.
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') Bad(url, "only :PORT may follow the address");
      port = after.substr(1);
      if (port.empty()) Bad(url, "the port is missing after ':'");
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) Bad(url, "the port is missing after ':'");
  }
  if (host.empty()) Bad(url, "the host is missing");
  // No host name or address holds a bracket; one left in would be written back as an
  // address that does not read.
  if (host.find_first_of("[]") != std::string_view::npos) Bad(url, "the host holds a [ or ]");
  // The split at the last colon turns a bare "::1" into host ":" and port "1"; the colon left in
  // the host gives it away.
  if (!rest.starts_with('[') && host.find(':') != std::string_view::npos) {
    Bad(url, "an IPv6 address needs brackets, as in [::1]:502");
  }
  config.host = std::string(host);
  if (!port.empty()) {
    long n = 0;
    if (!ParseNumber(port, n) || n < 1 || n > 65535) {
      Bad(url, "the port is not a number from 1 to 65535");
    }
    // The range check above keeps this cast from wrapping: 65536 would become 0.
    config.port = static_cast<uint16_t>(n);
  }
  return config;
}

std::string DeviceUrl(const ModbusConfig& config) {
  // Only an IPv6 host holds a colon, and it needs its brackets back to be parsed again.
  const bool v6 = config.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + config.host + "]" : config.host;
  return std::string(kScheme) + host + ":" + std::to_string(config.port) + "/" +
         std::to_string(config.unitId);
}

}  // namespace tarvik::modbus
