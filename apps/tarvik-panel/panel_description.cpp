/*
 * Builds the paragraph that tells what the given command line would do. DescribePanel picks one of
 * two descriptions: a scenario in virtual time, told from the options alone, or the real-time
 * panel, for which RealTime loads the configuration file, works out the units and their devices,
 * and adds the store, input, window and picture clause by clause. A ConfigError from the file, or
 * an error in choosing units and devices, becomes part of the text.
 */
#include "panel_description.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "config/device_options.h"
#include "config/panel_config.h"
#include "config/store_options.h"
#include "config/unit_ranges.h"
#include "platform/text.h"

namespace tarvik::panel {
namespace {

// A long list of units or devices names this many and counts the rest.
constexpr std::size_t kNamed = 3;

std::string Plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Scenario(const CommandLine& line) {
  std::string s = "As given, it runs the scenario " + line.script +
                  " in virtual time against the built-in simulated units and writes its trace "
                  "to " +
                  (line.traceFile.empty() ? std::string("standard output") : line.traceFile);
  if (!line.screenshot.empty()) s += ", then draws the panel into " + line.screenshot;
  return s + ".";
}

// Units named by the options, singly or as ranges, replace the configuration's units rather than
// add to them; the configuration counts only when the options name none, and unit 1 stands in when
// neither does. So the result is never empty.
std::vector<int16_t> UnitsOf(const CommandLine& line, const PanelConfig& config) {
  std::vector<int16_t> units = line.units;
  for (const std::string& r : line.unitRanges) {
    const std::vector<int16_t> more = ParseUnitRanges(r);
    units.insert(units.end(), more.begin(), more.end());
  }
  if (units.empty())
    for (const UnitSettings& u : config.units) units.push_back(u.number);
  if (units.empty()) units.push_back(1);
  return units;
}

// Units 1 to 5 give "units 1, 2, 3 and 2 more".
std::string UnitList(const std::vector<int16_t>& units) {
  std::string s = units.size() == 1 ? "unit " : "units ";
  for (std::size_t i = 0; i < units.size() && i < kNamed; ++i)
    s += (i ? ", " : "") + std::to_string(units[i]);
  if (units.size() > kNamed) s += " and " + std::to_string(units.size() - kNamed) + " more";
  return s;
}

std::string Devices(const std::map<int16_t, DeviceChoice>& choices) {
  // Only devices other than "builtin" are listed, so in a mixed panel the text names the real
  // devices and leaves out the simulated ones.
  std::vector<std::string> own;
  for (const auto& [unit, choice] : choices)
    if (choice.device != "builtin")
      own.push_back("unit " + std::to_string(unit) + " at " + choice.device);
  if (own.empty())
    return choices.size() == 1 ? "against the built-in simulated unit"
                               : "each against a built-in simulated unit of its own";
  std::string s = "against ";
  for (std::size_t i = 0; i < own.size() && i < kNamed; ++i) s += (i ? ", " : "") + own[i];
  if (own.size() > kNamed) s += " and " + std::to_string(own.size() - kNamed) + " more devices";
  return s;
}

std::string RealTime(const CommandLine& line) {
  // Stays as constructed when no file is named, so the code below can read it in both cases.
  PanelConfig config;
  std::string s;
  if (!line.configFile.empty()) {
    try {
      config = LoadPanelConfig(line.configFile, {CheckDevice, CheckRegisterMap, CheckStoreUrl});
    } catch (const ConfigError& e) {
      return "As given, it would read the configuration " + line.configFile +
             ", which it cannot use: " + PrintableText(e.what()) + ".";
    }
    s = "As configured by " + line.configFile + " and the options, it ";
  } else {
    s = "As given, it ";
  }
  try {
    const std::vector<int16_t> units = UnitsOf(line, config);
    // The whole right side is built before anything is appended, so if ChooseDevices throws, s
    // still ends in "it " and the handler can continue the sentence with "cannot run".
    s += "runs " + Plural(units.size(), "control", "controls") + " (" + UnitList(units) +
         ") in real time " +
         Devices(ChooseDevices(units, config.units, line.devices, line.registerMaps));
  } catch (const std::exception& e) {
    return s + "cannot run: " + PrintableText(e.what()) + ".";
  }
  // A store given as an option wins over the configuration's, even an empty one, which then reads
  // as the panel's own memory.
  const std::string store = line.storeUrl.value_or(config.store.url);
  s += ", with the process variables " +
       (store.empty() || store == "memory" ? std::string("in the panel's own memory")
                                           : "on the broker " + store);
  if (line.noInput)
    s += "; it reads no commands and runs until SIGINT, SIGTERM or SIGHUP";
  else
    s += "; it takes commands on standard input (type help) and stops at their end or quit";
  if (line.gui) s += ", and shows the controls in a window as well";
  if (!line.screenshot.empty())
    s += ", and draws them into " + line.screenshot + " after " + line.screenshotAfter;
  return s + ".";
}

}  // namespace

std::string DescribePanel(const CommandLine& line) {
  const std::string what = "The Tarvik panel: status controls of hot-melt glue units. ";
  if (line.virtualTime) return what + Scenario(line) + " Without --virtual it runs in real time.";
  return what + RealTime(line) +
         " With --virtual --script it runs a scenario in virtual time instead and writes its "
         "trace.";
}

}  // namespace tarvik::panel
