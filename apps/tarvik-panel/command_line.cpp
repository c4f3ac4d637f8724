/*
 * Turns argv into a CommandLine with CLI11 and ends the run early for help, version or a bad line.
 * Options are declared against variables first, then constrained against each other, and the
 * values arrive when the parser runs. Some go straight into the caller's struct; others land in
 * locals and are copied over afterwards if the option was really given, so that a typed value can
 * be told from a default. The help for stores and devices is taken from their tables.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "config/device_options.h"
#include "config/store_options.h"
#include "panel_description.h"
#include "terminal/journal_stream.h"

namespace tarvik::panel {

// When a status is returned, `line` may be partly filled, so it is meant for use only after
// nullopt.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line) {
  // The description is the panel as the other options configure it, known once they are
  // read (see below).
  CLI::App app{"The Tarvik panel: status controls of hot-melt glue units."};
  app.get_formatter()->column_width(32);
  app.set_version_flag("--version", "tarvik-panel " TARVIK_VERSION);

  // CLI11 keeps references to these locals and writes to them during the parse, so they must live
  // until it is done. Their values do not show whether anything was typed; the count of each
  // option does.
  int16_t machineIndex = 0;
  std::string designation;
  std::string timeLocale;
  std::string storeUrl;
  app.add_option("--unit", line.units, "unit number of a control (repeatable; default 1)");
  app.add_option("--units", line.unitRanges,
                 "several controls on one panel: numbers and ranges, e.g. 1,2,3 or 1,3,10-20 or "
                 "1-1000 (with --virtual too)");
  auto* machineOpt =
      app.add_option("--machine-index", machineIndex, "machine index given to Init (default 0)");
  auto* designationOpt = app.add_option("--designation", designation,
                                        "machine designation given to Init (default M1)");
  auto* noInputOpt = app.add_flag("--no-stdin", line.noInput,
                                  "do not read commands; run until SIGINT, SIGTERM or SIGHUP");
  auto* configOpt = app.add_option(
      "--config", line.configFile,
      "a configuration file (TOML): name, store, app folder, language and the units; the "
      "command line's options override it (docs/tarvik-panel.toml)");
  auto* appDirOpt =
      app.add_option("--app-dir", line.setup.appDir,
                     "folder that stands for the library's folder (default: the library's own)");
  // Any value but de or en fails the parse and so ends with status 2, as does a --texts file that
  // does not exist.
  auto* langOpt =
      app.add_option("--lang", line.setup.language, "language of the texts (default de)")
          ->check(CLI::IsMember({"de", "en"}));
  app.add_option("--texts", line.setup.textsFile, "a text table to load over the built-in one")
      ->check(CLI::ExistingFile);
  auto* timeLocaleOpt = app.add_option(
      "--time-locale", timeLocale,
      "locale whose time format the status line shows (default: C with --virtual, else the "
      "user's)");
  app.add_option("--trace", line.traceFile,
                 "write the trace here (a scenario's default: standard output)");
  auto* storeOpt = app.add_option(
      "--store", storeUrl,
      "where the process variables live: " + Stores().Help() +
          "; user name and password from the configuration file or TARVIK_STORE_USER and "
          "TARVIK_STORE_PASSWORD");
  auto* deviceOpt =
      app.add_option("--device", line.devices,
                     "the unit: " + Devices().Help() + "; UNIT=... for one unit (repeatable)");
  auto* registerMapOpt =
      app.add_option("--register-map", line.registerMaps,
                     "a register map file for a Modbus unit; UNIT=FILE for one unit (repeatable)");
  auto* virtualOpt =
      app.add_flag("--virtual", line.virtualTime, "run in virtual time (with --script)");
  // No file check here: the scenario runner reports a script it cannot open with 1,
  // keeping 2 for bad lines and bad options.
  auto* scriptOpt = app.add_option("--script", line.script, "the scenario to run (with --virtual)");
  auto* guiOpt =
      app.add_flag("--gui", line.gui,
                   "also show the controls in a window; the commands on standard input still work");
  auto* screenshotOpt = app.add_option(
      "--screenshot", line.screenshot,
      "draw the panel off-screen into this PNG: after the scenario with --virtual --script, "
      "else when the real-time panel stops (after --screenshot-after)");
  auto* afterOpt = app.add_option("--screenshot-after", line.screenshotAfter,
                                  "how long the real-time panel runs before its picture (default "
                                  "5s; the end of the input does not stop it)");
  std::string metrics;
  auto* metricsOpt = app.add_option(
      "--metrics", metrics,
      "serve the metrics (Prometheus text) at /metrics and a health answer at /health on "
      "[ADDR:]PORT (default address 127.0.0.1)");
  // Needed in both directions: --virtual alone and --script alone are each refused, so virtual
  // time and a scenario come together or not at all.
  virtualOpt->needs(scriptOpt);
  scriptOpt->needs(virtualOpt);
  // The default wait of 5s does not count as given, so only a typed --screenshot-after demands
  // --screenshot.
  afterOpt->needs(screenshotOpt);
  guiOpt->excludes(screenshotOpt);
  // A scenario runs against the built-in unit alone, so that its trace is the same on
  // every run.
  for (auto* o :
       {noInputOpt, guiOpt, afterOpt, deviceOpt, registerMapOpt, configOpt, storeOpt, metricsOpt})
    virtualOpt->excludes(o);

  try {
    // CLI11 derives its help and version exceptions from ParseError, so their handlers must stand
    // before the general one; otherwise --help would be reported as an error with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The options before and after --help are read by now.
    if (machineOpt->count()) line.machineIndex = machineIndex;
    // The machine index and the store are copied here as well because this path returns before the
    // copies at the end, and the description is made from `line`.
    if (storeOpt->count()) line.storeUrl = storeUrl;
    app.description(DescribePanel(line));
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Each line with its priority, for a service's journal.
    std::ostringstream message;
    // Written into a string so that it can be cut into lines; the status CLI11 returns is dropped
    // for the fixed 2.
    app.exit(e, std::cout, message);
    std::istringstream lines(message.str());
    for (std::string l; std::getline(lines, l);) ErrorLine(l);
    return 2;
  }
  // With --machine-index 0 the optional holds 0; without the option it stays empty, although the
  // local is 0 both times.
  if (machineOpt->count()) line.machineIndex = machineIndex;
  if (designationOpt->count()) line.designation = designation;
  if (timeLocaleOpt->count()) line.timeLocale = timeLocale;
  if (storeOpt->count()) line.storeUrl = storeUrl;
  if (metricsOpt->count()) line.metrics = metrics;
  // Both values are bound directly into `line.setup`, so only these flags tell a typed value from
  // the one it already held.
  line.appDirGiven = appDirOpt->count() > 0;
  line.languageGiven = langOpt->count() > 0;
  return std::nullopt;
}

}  // namespace tarvik::panel
