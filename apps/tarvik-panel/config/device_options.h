// Which device each unit of the real-time panel talks to: the built-in simulated unit, or
// a Modbus TCP unit of its own, from the configuration file's units and the command line's
// --device and --register-map, each bare (every unit) or as UNIT=VALUE (that unit).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/panel_config.h"
#include "tarvik/device_server.h"

namespace tarvik::panel {

struct DeviceChoice {
  std::string device = "builtin";  // "builtin" or modbus://HOST[:PORT][/UNIT-ID]
  std::string registerMap;         // a register map file for a Modbus device
};

// The choice per unit: the file's, then a bare command-line value over every unit, then
// the command line's UNIT=VALUE over that unit. std::invalid_argument when an option
// names a unit that is not on the panel or a register map has no Modbus device.
std::map<int16_t, DeviceChoice> ChooseDevices(const std::vector<int16_t>& units,
                                              const std::vector<UnitSettings>& fromFile,
                                              const std::vector<std::string>& deviceOptions,
                                              const std::vector<std::string>& mapOptions);

// What the panel registers as server classes for these choices; empty for the built-in
// unit. Each unit's data-access object talks to that unit's own device; a control of a unit
// without one gets no object (429), so that it never reaches another unit's device.
// std::invalid_argument on a bad address or register map, or when some units have a device
// and others the built-in unit.
std::function<void(ClassRegistry&)> DeviceRegistration(
    const std::map<int16_t, DeviceChoice>& choices);

// The rule of a device value and of a register map file, for the configuration file.
void CheckDevice(const std::string& device);
void CheckRegisterMap(const std::string& file);

}  // namespace tarvik::panel
