// Which device each unit of the real-time panel talks to: the built-in simulated unit, or
// a unit of its own over a link (Modbus TCP), from the configuration file's units and the
// command line's --device and --register-map, each bare (every unit) or as UNIT=VALUE (that
// unit). One table holds every kind of device this panel was built with, each chosen by
// the scheme of its address; a kind is a row of its own in backends/, listed in this
// folder's CMakeLists.txt.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/scheme.h"
#include "config/panel_config.h"
#include "tarvik/device_server.h"

namespace tarvik::panel {

struct DeviceChoice {
  std::string device = "builtin";  // "builtin" or the address of a device of its own
  std::string registerMap;         // a register map file, for a kind that takes one
};

// One kind of device. Its address begins with one of its schemes and "://", or is the
// scheme alone ("builtin").
struct DeviceKind {
  std::vector<std::string> schemes;
  std::string help;  // the form of its address, for --help
  // std::invalid_argument, with what is wrong, for a bad address.
  void (*check)(const std::string& device) = nullptr;
  // std::invalid_argument for a register map file that cannot be read or is wrong; null for
  // a kind that takes no register map.
  void (*checkRegisterMap)(const std::string& file) = nullptr;
  // What the panel registers for the units that chose this kind; empty when the panel's
  // built-in units serve them. std::invalid_argument, with the unit, on a bad address or
  // register map.
  std::function<void(ClassRegistry&)> (*registration)(
      const std::map<int16_t, DeviceChoice>& choices) = nullptr;
};

// "builtin (the simulated unit) or modbus://..." for --help.
using DeviceTable = SchemeTable<DeviceKind>;

// The devices this panel was built with.
const DeviceTable& Devices();

// The choice per unit: the file's, then a bare command-line value over every unit, then
// the command line's UNIT=VALUE over that unit. std::invalid_argument when an option
// names a unit that is not on the panel or a register map goes with a kind that takes none.
std::map<int16_t, DeviceChoice> ChooseDevices(const std::vector<int16_t>& units,
                                              const std::vector<UnitSettings>& fromFile,
                                              const std::vector<std::string>& deviceOptions,
                                              const std::vector<std::string>& mapOptions);

// What the panel registers as server classes for these choices; empty for the built-in
// unit. Each unit's data-access object talks to that unit's own device; a control of a unit
// without one gets no object (429), so that it never reaches another unit's device.
// std::invalid_argument on an unknown kind, a bad address or register map, or when the
// units do not all have one kind of device.
std::function<void(ClassRegistry&)> DeviceRegistration(
    const std::map<int16_t, DeviceChoice>& choices);

// The rule of a device value and of a register map file, for the configuration file.
void CheckDevice(const std::string& device);
void CheckRegisterMap(const std::string& file);

}  // namespace tarvik::panel
