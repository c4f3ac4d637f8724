/*
 * Decides which device serves each unit and turns that decision into one registration of server
 * classes. ChooseDevices merges the file's settings with the command line into a map by unit;
 * DeviceRegistration then groups that map by kind, checks each address and refuses mixed kinds.
 * Both look kinds up in one table, built on first use, and so do the two checks offered to the
 * configuration file.
 */
#include "config/device_options.h"

#include <algorithm>

#include "config/scheme.h"

namespace tarvik::panel {
namespace {

// The first kind that takes a register map; null for none.
const DeviceKind* WithRegisterMap() {
  for (const DeviceKind& k : Devices().Kinds())
    if (k.checkRegisterMap) return &k;
  return nullptr;
}

}  // namespace

// Written into backend_rows.cpp by this folder's CMakeLists.txt: one call per device built.
void AddDeviceKinds(DeviceTable& table);

// For units 1 and 2 with device A in the file for both, the options "2=C" and "B" give unit 1
// device B and unit 2 device C: the bare B replaces A on both, then C replaces B on unit 2.
std::map<int16_t, DeviceChoice> ChooseDevices(const std::vector<int16_t>& units,
                                              const std::vector<UnitSettings>& fromFile,
                                              const std::vector<std::string>& deviceOptions,
                                              const std::vector<std::string>& mapOptions) {
  std::map<int16_t, DeviceChoice> choices;
  // Indexing creates the entry with its default, the built-in unit; a unit number listed twice
  // yields one entry.
  for (int16_t u : units) choices[u];
  for (const UnitSettings& s : fromFile) {
    auto it = choices.find(s.number);
    if (it == choices.end()) continue;  // the command line chose other units
    // A simulated unit has an empty device in the file and keeps "builtin".
    if (!s.device.empty()) it->second.device = s.device;
    it->second.registerMap = s.registerMap;
  }
  // One routine serves both options; the member pointer selects which field of the choice is
  // written. Among several bare values, or several for the same unit, the last one wins.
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
        // Unlike a unit in the file, which is skipped when it is not on the panel, one named in an
        // option is an error.
        if (it == choices.end())
          throw std::invalid_argument(std::string(what) + " " + o + ": unit " +
                                      std::to_string(*p.unit) + " is not on the panel");
        it->second.*field = p.value;
      }
    }
  };
  apply(deviceOptions, "--device", &DeviceChoice::device);
  apply(mapOptions, "--register-map", &DeviceChoice::registerMap);
  // Checked on the merged result, since the device and its map may come from different sources.
  for (const auto& [u, c] : choices) {
    if (c.registerMap.empty()) continue;
    // An unknown kind is left to DeviceRegistration, which names the kinds there are.
    const DeviceKind* kind = nullptr;
    try {
      kind = &Devices().Find(c.device);
    } catch (const std::invalid_argument&) {
      continue;
    }
    if (kind->checkRegisterMap) continue;
    const DeviceKind* withMap = WithRegisterMap();
    throw std::invalid_argument(
        "unit " + std::to_string(u) + ": a register map goes with " +
        (withMap ? "a " + withMap->schemes.front() + ":// device" : "no device of this panel"));
  }
  return choices;
}

// The rows are built once and stay constant, so the address of a row can stand for its kind;
// DeviceRegistration groups by that address.
const DeviceTable& Devices() {
  static const DeviceTable kTable = [] {
    DeviceTable t("device");
    AddDeviceKinds(t);
    return t;
  }();
  return kTable;
}

void CheckDevice(const std::string& device) { Devices().Find(device).check(device); }

// The file comes without its device here, so the first kind that takes a map judges it.
void CheckRegisterMap(const std::string& file) {
  const DeviceKind* kind = WithRegisterMap();
  if (!kind)
    throw std::invalid_argument("this panel has no kind of device that takes a register map");
  kind->checkRegisterMap(file);
}

std::function<void(ClassRegistry&)> DeviceRegistration(
    const std::map<int16_t, DeviceChoice>& choices) {
  // The units by their kind of device, the kinds in the order of their first unit.
  std::vector<std::pair<const DeviceKind*, std::map<int16_t, DeviceChoice>>> byKind;
  for (const auto& [u, c] : choices) {
    const DeviceKind* kind = nullptr;
    try {
      kind = &Devices().Find(c.device);
      kind->check(c.device);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("unit " + std::to_string(u) + ": " + e.what());
    }
    // A linear search in a vector keeps the kinds in the order of their first unit, which a map
    // keyed by pointer would not.
    auto group =
        std::find_if(byKind.begin(), byKind.end(), [&](const auto& g) { return g.first == kind; });
    if (group == byKind.end()) group = byKind.insert(byKind.end(), {kind, {}});
    group->second[u] = c;
  }
  std::function<void(ClassRegistry&)> registration;
  const DeviceKind* registering = nullptr;
  int16_t servedByPanel = 0;
  bool anyServedByPanel = false;
  for (const auto& [kind, units] : byKind) {
    auto r = kind->registration(units);
    if (!r) {
      // Remembers the first such unit for the message below. The separate flag is needed because 0
      // can itself be a unit number.
      if (!anyServedByPanel) servedByPanel = units.begin()->first;
      anyServedByPanel = true;
      continue;
    }
    // One panel registers one kind of server classes: the kinds would take each other's.
    if (registration)
      throw std::invalid_argument("unit " + std::to_string(units.begin()->first) +
                                  ": its device is of another kind than the other units'; one "
                                  "panel talks to one kind of device");
    registration = std::move(r);
    registering = kind;
  }
  // Tested after the loop because either sort may come first: with unit 1 built-in and unit 2 on a
  // device, the message names unit 1.
  if (registration && anyServedByPanel)
    throw std::invalid_argument("unit " + std::to_string(servedByPanel) +
                                " has no device while others have one; give every unit its "
                                "own --device UNIT=" +
                                registering->schemes.front() + "://... or one --device for all");
  // Still empty when every unit is served by the panel itself.
  return registration;
}

}  // namespace tarvik::panel
