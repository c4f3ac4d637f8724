// The panel's configuration file (TOML): the panel's name, its store, the app folder, the
// language and one table per unit. Everything in it is checked when it is read, before
// anything runs, and a fault is reported with the file, the line and the key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvik/runtime_error.h"

namespace tarvik::panel {

// A fault of the file: what() reads "FILE:LINE: KEY: what is wrong".
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UnitSettings {
  int16_t number = 1;
  int16_t machineIndex = 0;
  std::string designation = "M1";
  std::string device;       // modbus://...; empty for a unit on the built-in simulated one
  std::string registerMap;  // a register map file for a Modbus device
};

struct StoreSettings {
  std::string url;           // empty: the in-memory store
  std::string user;          // the broker's user name
  std::string passwordFile;  // a file holding the broker's password (never the password)
  std::string caFile;        // the CA certificates that a mqtts:// broker is checked against
};

struct PanelConfig {
  std::string name;  // empty: the host name
  StoreSettings store;
  std::string appDir;
  std::string language;  // empty: the default
  std::vector<UnitSettings> units;
};

// The checks of values whose rules belong to the links (a device address, a register map
// file, a store address): each throws std::exception with what is wrong. Empty: not checked.
struct ConfigChecks {
  std::function<void(const std::string&)> device;
  std::function<void(const std::string&)> registerMap;
  std::function<void(const std::string&)> store;
};

// Runs `f` (a link's parser or constructor) and gives back what it returns; a run-time
// error of it becomes std::invalid_argument with its description after `prefix`, the form
// in which the panel's checks of options and of the file report a fault.
template <class F>
auto AsOptionError(F&& f, const std::string& prefix = {}) -> decltype(f()) {
  try {
    return f();
  } catch (const RuntimeError& e) {
    throw std::invalid_argument(prefix + e.Description());
  }
}

// Reads and checks `path`. Relative paths inside the file (password and CA file, register
// maps, the app folder) are taken from the folder that holds the file. ConfigError on any
// fault: the file cannot be read or is larger than 1 MiB, is no TOML, holds an unknown key
// or a value of the wrong type or range, a bad device address or register map, a password
// file that cannot be read, a unit number twice, no unit at all, a unit with neither a
// device nor `simulated = true` (or with both), or simulated units beside units on devices.
PanelConfig LoadPanelConfig(const std::string& path, const ConfigChecks& checks = {});

// Parses an option value `UNIT=VALUE` (`2=modbus://...`): the unit number and the value,
// or nothing when the value carries no `UNIT=` in front.
struct PerUnit {
  std::optional<int16_t> unit;
  std::string value;
};
PerUnit SplitPerUnit(const std::string& option);

}  // namespace tarvik::panel
