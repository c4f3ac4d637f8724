// tarvik-panel: one or more controls on a host screen, against the built-in simulated
// unit or real units (--device), with the process variables in memory or on a broker
// (--store), in real time with a terminal view and commands on standard input, or, with
// --virtual --script, a scenario in virtual time that writes a trace. With --gui the
// controls also show in a window; --screenshot draws them off-screen into a picture.
#include <signal.h>

#include <iostream>
#include <locale>
#include <optional>
#include <set>
#include <stdexcept>

#include "command_line.h"
#include "config/device_options.h"
#include "config/panel_config.h"
#include "config/store_options.h"
#include "config/unit_ranges.h"
#ifdef TARVIK_PANEL_METRICS
#include "metrics/metrics_server.h"
#endif
#include "panel/scenario.h"
#include "platform/text.h"
#include "service/service_notifier.h"
#include "terminal/interactive.h"
#include "terminal/journal_stream.h"
#ifdef TARVIK_PANEL_GUI
#include "window/gui.h"
#endif

namespace {

using namespace tarvik::panel;

// What stops the panel before it starts: a fault of the command line or of the
// configuration, its message printed, exit status 2.
struct StartError {
  std::string message;
};

// A scenario's trace must not depend on the machine, so virtual time keeps to the C
// locale's format unless told otherwise; the real-time panel follows its user.
void ChooseTimeLocale(CommandLine& line) {
  if (!line.timeLocale) {
    line.setup.timeLocale = line.virtualTime ? "C" : "";
    return;
  }
  try {
    std::locale check(*line.timeLocale);
  } catch (const std::runtime_error&) {
    throw StartError{"--time-locale: this machine has no locale '" + *line.timeLocale + "'"};
  }
  line.setup.timeLocale = *line.timeLocale;
}

bool Windowed(const CommandLine& line) { return line.gui || !line.screenshot.empty(); }

void CheckWindow(const CommandLine& line) {
#ifndef TARVIK_PANEL_GUI
  if (Windowed(line))
    throw StartError{std::string(line.gui ? "--gui" : "--screenshot") +
                     ": this panel was built without its window (Qt 6 Widgets)"};
#else
  (void)line;
#endif
}

// --unit and --units together, each unit once; empty when neither is given.
std::vector<int16_t> ListUnits(const CommandLine& line) {
  std::vector<int16_t> units = line.units;
  for (const std::string& r : line.unitRanges) {
    try {
      const std::vector<int16_t> more = ParseUnitRanges(r);
      units.insert(units.end(), more.begin(), more.end());
    } catch (const CommandError& e) {
      throw StartError{"--units: " + tarvik::PrintableText(e.Message())};
    }
  }
  const std::set<int16_t> distinct(units.begin(), units.end());
  if (distinct.size() != units.size())
    throw StartError{"--unit: each unit number may be given once"};
  return units;
}

// A scenario of a panel of units: each control comes up configured; without units, one
// control named "1" waits for the script's init.
int RunScenarioOfCommandLine(const CommandLine& line, const std::vector<int16_t>& units) {
  if (units.empty() && (line.machineIndex || line.designation))
    throw StartError{"--machine-index and --designation go with --unit or --units in a scenario"};
  const ScenarioOptions options{line.script,
                                line.traceFile,
                                line.setup,
                                units,
                                line.machineIndex.value_or(0),
                                line.designation.value_or("M1")};
#ifdef TARVIK_PANEL_GUI
  if (!line.screenshot.empty()) return RunScenarioScreenshot(options, line.screenshot, std::cerr);
#endif
  return RunScenario(options, std::cerr);
}

PanelConfig ReadConfiguration(const CommandLine& line) {
  if (line.configFile.empty()) return {};
  try {
    return LoadPanelConfig(line.configFile, {CheckDevice, CheckRegisterMap, CheckStoreUrl});
  } catch (const ConfigError& e) {
    throw StartError{tarvik::PrintableText(e.what())};
  }
}

// The command line over the configuration: its units (or the file's, or unit 1), the Init
// arguments, the app folder and the language.
InteractiveOptions Merge(const CommandLine& line, const PanelConfig& config,
                         std::vector<int16_t> units) {
  InteractiveOptions options;
  options.setup = line.setup;
  if (!line.appDirGiven && !config.appDir.empty()) options.setup.appDir = config.appDir;
  if (!line.languageGiven && !config.language.empty()) options.setup.language = config.language;
  options.machineIndex = line.machineIndex.value_or(0);
  options.designation = line.designation.value_or("M1");
  if (units.empty()) {
    for (const UnitSettings& u : config.units) {
      units.push_back(u.number);
      // --machine-index and --designation, when given, apply to every unit.
      options.perUnit[u.number] = {line.machineIndex.value_or(u.machineIndex),
                                   line.designation.value_or(u.designation)};
    }
  }
  if (units.empty()) units.push_back(1);
  options.units = std::move(units);
  options.traceFile = line.traceFile;
  options.readInput = !line.noInput;
  return options;
}

// The window, if any: how long the real-time panel runs before its picture, checked
// before anything connects.
struct Window {
#ifdef TARVIK_PANEL_GUI
  std::optional<WindowOptions> options;
#endif
};

Window ChooseWindow(const CommandLine& line, InteractiveOptions& options) {
  Window chosen;
#ifdef TARVIK_PANEL_GUI
  if (!Windowed(line)) return chosen;
  WindowOptions& window = chosen.options.emplace();
  window.onScreen = line.gui;
  window.screenshot = line.screenshot;
  if (line.screenshot.empty()) return chosen;
  try {
    window.closeAfter = ParseDuration(line.screenshotAfter);
  } catch (const CommandError& e) {
    throw StartError{"--screenshot-after: " + tarvik::PrintableText(e.Message())};
  }
  if (window.closeAfter <= tarvik::Millis(0))
    throw StartError{"--screenshot-after: the panel must run for some time before its picture"};
  // The picture is taken after its time, whatever the input does.
  options.endWithInput = false;
#else
  (void)line;
  (void)options;
#endif
  return chosen;
}

void ChooseDevices(const CommandLine& line, const PanelConfig& config,
                   InteractiveOptions& options) {
  try {
    options.setup.registerDevice = DeviceRegistration(
        ChooseDevices(options.units, config.units, line.devices, line.registerMaps));
  } catch (const std::invalid_argument& e) {
    throw StartError{"--device/--register-map: " + tarvik::PrintableText(e.what())};
  }
}

// The store is connected here, so that a unit another panel serves stops this one now.
void ConnectStore(const CommandLine& line, const PanelConfig& config, InteractiveOptions& options) {
  std::vector<StoreUnit> served;
  for (int16_t u : options.units) {
    auto own = options.perUnit.find(u);
    served.push_back(
        {own != options.perUnit.end() ? own->second.designation : options.designation, u});
  }
  try {
    StoreMaker store =
        MakeStore(line.storeUrl.value_or(config.store.url), config.store, config.name, served);
    options.setup.store = std::move(store.make);
    options.setup.outlet = std::move(store.outlet);
  } catch (const std::invalid_argument& e) {
    throw StartError{"--store: " + tarvik::PrintableText(e.what())};
  }
}

// The metrics server, listening before anything connects; it outlives the panel's loop
// (the meter lets go of the loop as the panel goes).
struct Metrics {
#ifdef TARVIK_PANEL_METRICS
  std::unique_ptr<MetricsServer> server;
#endif
};

Metrics ServeMetrics(const CommandLine& line, InteractiveOptions& options) {
  Metrics metrics;
  if (!line.metrics) return metrics;
#ifdef TARVIK_PANEL_METRICS
  try {
    metrics.server = std::make_unique<MetricsServer>(ParseMetricsAddress(*line.metrics));
  } catch (const std::exception& e) {
    throw StartError{"--metrics: " + tarvik::PrintableText(e.what())};
  }
  options.setup.meter = metrics.server->Meter();
#else
  (void)options;
  throw StartError{"--metrics: this panel was built without its HTTP server (cpp-httplib)"};
#endif
  return metrics;
}

// The real-time panel, in its window or at the terminal alone, until it stops.
int Run(InteractiveOptions options, const Window& window) {
#ifdef TARVIK_PANEL_GUI
  if (window.options) return RunWindowed(std::move(options), *window.options);
#else
  (void)window;
#endif
  return RunInteractive(std::move(options));
}

int Main(int argc, char** argv) {
  // A reader that goes away (a pipe into head) must not end the panel before its
  // teardown; the write fails and the panel carries on to its end.
  ::signal(SIGPIPE, SIG_IGN);
  CommandLine line;
  if (const auto stop = ParseCommandLine(argc, argv, line)) return *stop;
  try {
    ChooseTimeLocale(line);
    CheckWindow(line);
    const std::vector<int16_t> units = ListUnits(line);
    if (line.virtualTime) return RunScenarioOfCommandLine(line, units);

    const PanelConfig config = ReadConfiguration(line);
    InteractiveOptions options = Merge(line, config, units);
    const Window window = ChooseWindow(line, options);
    ChooseDevices(line, config, options);
    [[maybe_unused]] const Metrics metrics = ServeMetrics(line, options);
    ConnectStore(line, config, options);
    // Under a service manager: ready once the controls are up and the store has
    // synchronised, the watchdog fed from the loop, the stop announced.
    ServiceNotifier service;
    options.lifecycle = &service;
    return Run(std::move(options), window);
  } catch (const StartError& e) {
    ErrorLine(e.message);
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A failure that no part of the panel absorbed still ends it with a message and its
  // controls torn down (the stack unwinds through them), never with an abort.
  using tarvik::panel::ErrorLine;
  using tarvik::panel::Priority;
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    ErrorLine("tarvik-panel: " + tarvik::PrintableText(e.what()), Priority::Critical);
  } catch (...) {
    ErrorLine("tarvik-panel: a failure of unknown kind", Priority::Critical);
  }
  return 1;
}
