// tarvik-panel: one or more controls on a host screen against the built-in simulated
// unit, in real time with a terminal view and commands on standard input, or, with
// --virtual --script, a scenario in virtual time that writes a trace. With --gui the
// controls also show in a window; --screenshot draws them off-screen into a picture.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <locale>
#include <set>
#include <stdexcept>

#include "device_options.h"
#include "interactive.h"
#include "panel_config.h"
#include "scenario.h"
#include "store_options.h"
#include "platform/text.h"
#include "unit_ranges.h"
#ifdef TARVIK_PANEL_GUI
#include "gui.h"
#endif

namespace {

int Main(int argc, char** argv) {
  using namespace tarvik::panel;
  // A reader that goes away (a pipe into head) must not end the panel before its
  // teardown; the write fails and the panel carries on to its end.
  ::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "The Tarvik panel: status controls of hot-melt glue units against the built-in simulated "
      "unit. Without --virtual it runs in real time and takes commands on standard input (type "
      "help); with --virtual --script it runs a scenario in virtual time and writes its trace. "
      "--gui shows the controls in a window as well; --screenshot draws them into a picture."};
  app.get_formatter()->column_width(32);
  app.set_version_flag("--version", "tarvik-panel " TARVIK_VERSION);

  std::vector<int16_t> units;
  int16_t machineIndex = 0;
  std::string designation = "M1";
  PanelSetup setup;
  std::string traceFile;
  bool virtualTime = false;
  std::string script;
  bool noInput = false;

  app.add_option("--unit", units, "unit number of a control (repeatable; default 1)");
  std::vector<std::string> unitRanges;
  app.add_option("--units", unitRanges,
                 "several controls on one panel: numbers and ranges, e.g. 1,2,3 or 1,3,10-20 or "
                 "1-1000 (with --virtual too)");
  auto* machineOpt =
      app.add_option("--machine-index", machineIndex, "machine index given to Init (default 0)");
  auto* designationOpt = app.add_option("--designation", designation,
                                        "machine designation given to Init (default M1)");
  auto* noInputOpt = app.add_flag("--no-stdin", noInput,
                                  "do not read commands; run until SIGINT, SIGTERM or SIGHUP");
  std::string configFile;
  auto* configOpt = app.add_option(
      "--config", configFile,
      "a configuration file (TOML): name, store, app folder, language and the units; the "
      "command line's options override it (docs/tarvik-panel.toml)");
  auto* appDirOpt =
      app.add_option("--app-dir", setup.appDir,
                     "folder that stands for the library's folder (default: the library's own)");
  auto* langOpt = app.add_option("--lang", setup.language, "language of the texts (default de)")
                      ->check(CLI::IsMember({"de", "en"}));
  app.add_option("--texts", setup.textsFile, "a text table to load over the built-in one")
      ->check(CLI::ExistingFile);
  std::string timeLocale;
  auto* timeLocaleOpt = app.add_option(
      "--time-locale", timeLocale,
      "locale whose time format the status line shows (default: C with --virtual, else the "
      "user's)");
  app.add_option("--trace", traceFile,
                 "write the trace here (a scenario's default: standard output)");
  std::string storeUrl;
  auto* storeOpt = app.add_option(
      "--store", storeUrl,
      "where the process variables live: memory (the default) or mqtt[s]://HOST[:PORT][/PREFIX] "
      "(docs/mqtt.md); user name and password from the configuration file or "
      "TARVIK_STORE_USER and TARVIK_STORE_PASSWORD");
  std::vector<std::string> devices;
  std::vector<std::string> registerMaps;
  auto* deviceOpt = app.add_option(
      "--device", devices,
      "the unit: builtin (the simulated unit) or modbus://HOST:PORT[/UNIT-ID]; UNIT=... for "
      "one unit (repeatable)");
  auto* registerMapOpt =
      app.add_option("--register-map", registerMaps,
                     "a register map file for a Modbus unit; UNIT=FILE for one unit (repeatable)");
  auto* virtualOpt = app.add_flag("--virtual", virtualTime, "run in virtual time (with --script)");
  // No file check here: the scenario runner reports a script it cannot open with 1,
  // keeping 2 for bad lines and bad options.
  auto* scriptOpt = app.add_option("--script", script, "the scenario to run (with --virtual)");
  bool gui = false;
  std::string screenshot;
  std::string screenshotAfter = "5s";
  auto* guiOpt =
      app.add_flag("--gui", gui,
                   "also show the controls in a window; the commands on standard input still work");
  auto* screenshotOpt = app.add_option(
      "--screenshot", screenshot,
      "draw the panel off-screen into this PNG: after the scenario with --virtual --script, "
      "else when the real-time panel stops (after --screenshot-after)");
  auto* afterOpt = app.add_option("--screenshot-after", screenshotAfter,
                                  "how long the real-time panel runs before its picture (default "
                                  "5s; the end of the input does not stop it)");
  virtualOpt->needs(scriptOpt);
  scriptOpt->needs(virtualOpt);
  afterOpt->needs(screenshotOpt);
  guiOpt->excludes(screenshotOpt);
  // A scenario runs against the built-in unit alone, so that its trace is the same on
  // every run.
  for (auto* o : {noInputOpt, guiOpt, afterOpt, deviceOpt, registerMapOpt, configOpt, storeOpt})
    virtualOpt->excludes(o);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  // A scenario's trace must not depend on the machine, so virtual time keeps to the C
  // locale's format unless told otherwise; the real-time panel follows its user.
  if (timeLocaleOpt->count() > 0) {
    try {
      std::locale check(timeLocale);
    } catch (const std::runtime_error&) {
      std::cerr << "--time-locale: this machine has no locale '" << timeLocale << "'\n";
      return 2;
    }
    setup.timeLocale = timeLocale;
  } else {
    setup.timeLocale = virtualTime ? "C" : "";
  }

  const bool windowed = gui || !screenshot.empty();
#ifndef TARVIK_PANEL_GUI
  if (windowed) {
    std::cerr << (gui ? "--gui" : "--screenshot")
              << ": this panel was built without its window (Qt 6 Widgets)\n";
    return 2;
  }
#endif

  for (const std::string& r : unitRanges) {
    try {
      const std::vector<int16_t> more = ParseUnitRanges(r);
      units.insert(units.end(), more.begin(), more.end());
    } catch (const CommandError& e) {
      std::cerr << "--units: " << tarvik::PrintableText(e.message()) << "\n";
      return 2;
    }
  }
  std::set<int16_t> distinct(units.begin(), units.end());
  if (distinct.size() != units.size()) {
    std::cerr << "--unit: each unit number may be given once\n";
    return 2;
  }

  if (virtualTime) {
    // A scenario of a panel of units: each control comes up configured; without units,
    // one control named "1" waits for the script's init.
    if (units.empty() && (machineOpt->count() || designationOpt->count())) {
      std::cerr << "--machine-index and --designation go with --unit or --units in a scenario\n";
      return 2;
    }
    ScenarioOptions options{script, traceFile, setup, units, machineIndex, designation};
#ifdef TARVIK_PANEL_GUI
    if (!screenshot.empty()) return RunScenarioScreenshot(options, screenshot, std::cerr);
#endif
    return RunScenario(options, std::cerr);
  }

  PanelConfig config;
  if (!configFile.empty()) {
    try {
      config = LoadPanelConfig(configFile, {CheckDevice, CheckRegisterMap, CheckStoreUrl});
    } catch (const ConfigError& e) {
      std::cerr << tarvik::PrintableText(e.what()) << "\n";
      return 2;
    }
  }
  if (appDirOpt->count() == 0 && !config.appDir.empty()) setup.appDir = config.appDir;
  if (langOpt->count() == 0 && !config.language.empty()) setup.language = config.language;
  InteractiveOptions options;
  if (units.empty()) {
    for (const UnitSettings& u : config.units) {
      units.push_back(u.number);
      // --machine-index and --designation, when given, apply to every unit.
      options.perUnit[u.number] = {machineOpt->count() ? machineIndex : u.machineIndex,
                                   designationOpt->count() ? designation : u.designation};
    }
  }
  if (units.empty()) units.push_back(1);
  try {
    setup.registerDevice =
        DeviceRegistration(ChooseDevices(units, config.units, devices, registerMaps));
  } catch (const std::invalid_argument& e) {
    std::cerr << "--device/--register-map: " << tarvik::PrintableText(e.what()) << "\n";
    return 2;
  }
  try {
    std::vector<StoreUnit> served;
    for (int16_t u : units) {
      auto own = options.perUnit.find(u);
      served.push_back({own != options.perUnit.end() ? own->second.designation : designation, u});
    }
    setup.store = MakeStore(storeOpt->count() ? storeUrl : config.store.url, config.store,
                            config.name, served);
  } catch (const std::invalid_argument& e) {
    std::cerr << "--store: " << tarvik::PrintableText(e.what()) << "\n";
    return 2;
  }
  options.units = units;
  options.machineIndex = machineIndex;
  options.designation = designation;
  options.setup = setup;
  options.traceFile = traceFile;
  options.readInput = !noInput;
#ifdef TARVIK_PANEL_GUI
  if (windowed) {
    WindowOptions window;
    window.onScreen = gui;
    window.screenshot = screenshot;
    if (!screenshot.empty()) {
      try {
        window.closeAfter = ParseDuration(screenshotAfter);
      } catch (const CommandError& e) {
        std::cerr << "--screenshot-after: " << tarvik::PrintableText(e.message()) << "\n";
        return 2;
      }
      if (window.closeAfter <= tarvik::Millis(0)) {
        std::cerr << "--screenshot-after: the panel must run for some time before its picture\n";
        return 2;
      }
      options.endWithInput = false;
    }
    return RunWindowed(std::move(options), window);
  }
#endif
  return RunInteractive(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  // A failure that no part of the panel absorbed still ends it with a message and its
  // controls torn down (the stack unwinds through them), never with an abort.
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tarvik-panel: " << tarvik::PrintableText(e.what()) << '\n';
  } catch (...) {
    std::cerr << "tarvik-panel: a failure of unknown kind\n";
  }
  return 1;
}
