// The device URL: a text either is refused with the URL's own error or gives a unit
// whose written address reads back as the same unit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

using tarvik::fuzz::Check;
namespace modbus = tarvik::modbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  modbus::ModbusConfig config;
  try {
    config = modbus::ParseDeviceUrl(url);
  } catch (const tarvik::RuntimeError& e) {
    Check(e.Number() == modbus::err::kBadDeviceUrl,
          "a bad URL raised error " + std::to_string(e.Number()));
    return 0;
  }
  const std::string written = modbus::DeviceUrl(config);
  modbus::ModbusConfig again;
  try {
    again = modbus::ParseDeviceUrl(written);
  } catch (const tarvik::RuntimeError& e) {
    Check(false, "a written address does not read back: " + e.Description());
  }
  Check(again.host == config.host && again.port == config.port && again.unitId == config.unitId,
        "a written address reads back as another unit: " + written);
  Check(modbus::DeviceUrl(again) == written, "an address is written in two ways: " + written);
  return 0;
}
