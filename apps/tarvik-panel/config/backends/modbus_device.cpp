// A unit of its own over Modbus TCP, with the register map of its firmware when it is not
// the default one (docs/register-map.md).
#include "config/device_options.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace tarvik::panel {
namespace {

void Check(const std::string& device) {
  AsOptionError([&] { modbus::ParseDeviceUrl(device); });
}

void CheckMap(const std::string& file) {
  AsOptionError([&] { modbus::LoadRegisterMap(file); });
}

std::function<void(ClassRegistry&)> Registration(const std::map<int16_t, DeviceChoice>& choices) {
  modbus::ModbusDevices devices;
  devices.onlyListedUnits = true;
  for (const auto& entry : choices) {
    // Named, not bound: clang before 16 refuses a lambda that captures a structured binding.
    const int16_t u = entry.first;
    const DeviceChoice& c = entry.second;
    AsOptionError(
        [&] {
          devices.SetAddress(u, c.device);
          if (!c.registerMap.empty())
            devices.SetRegisterMap(u, modbus::LoadRegisterMap(c.registerMap));
        },
        "unit " + std::to_string(u) + ": ");
  }
  return [devices](ClassRegistry& registry) { modbus::RegisterModbusServer(registry, devices); };
}

}  // namespace

void AddModbusDevice(DeviceTable& table) {
  table.Add({{"modbus"}, "modbus://HOST:PORT[/UNIT-ID]", Check, CheckMap, Registration});
}

}  // namespace tarvik::panel
