#include "config/device_options.h"

#include <set>

#ifdef TARVIK_PANEL_MODBUS
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"
#endif

namespace tarvik::panel {

std::map<int16_t, DeviceChoice> ChooseDevices(const std::vector<int16_t>& units,
                                              const std::vector<UnitSettings>& fromFile,
                                              const std::vector<std::string>& deviceOptions,
                                              const std::vector<std::string>& mapOptions) {
  std::map<int16_t, DeviceChoice> choices;
  for (int16_t u : units) choices[u];
  for (const UnitSettings& s : fromFile) {
    auto it = choices.find(s.number);
    if (it == choices.end()) continue;  // the command line chose other units
    if (!s.device.empty()) it->second.device = s.device;
    it->second.registerMap = s.registerMap;
  }
  auto apply = [&](const std::vector<std::string>& options, const char* what,
                   std::string DeviceChoice::*field) {
    // Bare values first, so that UNIT=VALUE wins whatever the order on the command line.
    for (bool perUnit : {false, true}) {
      for (const std::string& o : options) {
        const PerUnit p = SplitPerUnit(o);
        if (p.unit.has_value() != perUnit) continue;
        if (!p.unit) {
          for (auto& [u, c] : choices) c.*field = p.value;
          continue;
        }
        auto it = choices.find(*p.unit);
        if (it == choices.end())
          throw std::invalid_argument(std::string(what) + " " + o + ": unit " +
                                      std::to_string(*p.unit) + " is not on the panel");
        it->second.*field = p.value;
      }
    }
  };
  apply(deviceOptions, "--device", &DeviceChoice::device);
  apply(mapOptions, "--register-map", &DeviceChoice::registerMap);
  for (const auto& [u, c] : choices) {
    if (!c.registerMap.empty() && c.device == "builtin")
      throw std::invalid_argument("unit " + std::to_string(u) +
                                  ": a register map goes with a modbus:// device");
  }
  return choices;
}

#ifdef TARVIK_PANEL_MODBUS

void CheckDevice(const std::string& device) {
  if (device != "builtin") AsOptionError([&] { modbus::ParseDeviceUrl(device); });
}

void CheckRegisterMap(const std::string& file) {
  AsOptionError([&] { modbus::LoadRegisterMap(file); });
}

std::function<void(ClassRegistry&)> DeviceRegistration(
    const std::map<int16_t, DeviceChoice>& choices) {
  modbus::ModbusDevices devices;
  devices.onlyListedUnits = true;
  std::set<int16_t> builtin;
  for (const auto& entry : choices) {
    // Named, not bound: clang before 16 refuses a lambda that captures a structured binding.
    const int16_t u = entry.first;
    const DeviceChoice& c = entry.second;
    if (c.device == "builtin") {
      builtin.insert(u);
      continue;
    }
    AsOptionError(
        [&] {
          devices.SetAddress(u, c.device);
          if (!c.registerMap.empty())
            devices.SetRegisterMap(u, modbus::LoadRegisterMap(c.registerMap));
        },
        "unit " + std::to_string(u) + ": ");
  }
  if (devices.units.empty()) return {};
  if (!builtin.empty())
    throw std::invalid_argument("unit " + std::to_string(*builtin.begin()) +
                                " has no device while others have one; give every unit its "
                                "own --device UNIT=modbus://... or one --device for all");
  return [devices](ClassRegistry& registry) { modbus::RegisterModbusServer(registry, devices); };
}

#else

void CheckDevice(const std::string& device) {
  if (device != "builtin")
    throw std::invalid_argument("this panel was built without the Modbus link (libmodbus)");
}

void CheckRegisterMap(const std::string&) {
  throw std::invalid_argument("this panel was built without the Modbus link (libmodbus)");
}

std::function<void(ClassRegistry&)> DeviceRegistration(
    const std::map<int16_t, DeviceChoice>& choices) {
  for (const auto& [u, c] : choices) CheckDevice(c.device);
  return {};
}

#endif

}  // namespace tarvik::panel
