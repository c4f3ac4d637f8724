/*
 * Turns a device address in text into a ModbusConfig and back. Parsing peels the text from the
 * outside in: the scheme, then the unit id after the first slash, and what remains goes to
 * SplitHostPort. Text that does not fit ends in Bad, which throws.
 */
#include <charconv>
#include <string>
#include <string_view>

#include "platform/host_port.h"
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

// from_chars stops at the first character that does not fit, so "12x" is refused only because the
// end was not reached; a number too large for long fails through ec.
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

  std::string_view host;
  uint16_t port = 0;
  SplitHostPort(rest, "[::1]:502", host, port, [&](const std::string& what) { Bad(url, what); });
  config.host = std::string(host);
  // A port still 0 leaves the config's own default in place.
  if (port != 0) config.port = port;
  return config;
}

std::string DeviceUrl(const ModbusConfig& config) {
  const bool v6 = config.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + config.host + "]" : config.host;
  return std::string(kScheme) + host + ":" + std::to_string(config.port) + "/" +
         std::to_string(config.unitId);
}

}  // namespace tarvik::modbus
