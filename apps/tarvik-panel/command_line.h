// The panel's command line: what each option says, and whether it was given at all,
// since a given option overrides the configuration file and a default does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panel/panel.h"

namespace tarvik::panel {

struct CommandLine {
  std::vector<int16_t> units;              // --unit
  std::vector<std::string> unitRanges;     // --units
  std::optional<int16_t> machineIndex;     // --machine-index
  std::optional<std::string> designation;  // --designation
  PanelSetup setup;                        // --app-dir, --lang, --texts
  bool appDirGiven = false;
  bool languageGiven = false;
  std::optional<std::string> timeLocale;  // --time-locale
  std::string traceFile;                  // --trace
  std::optional<std::string> storeUrl;    // --store
  std::vector<std::string> devices;       // --device
  std::vector<std::string> registerMaps;  // --register-map
  std::string configFile;                 // --config
  bool noInput = false;                   // --no-stdin
  bool virtualTime = false;               // --virtual
  std::string script;                     // --script
  bool gui = false;                       // --gui
  std::string screenshot;                 // --screenshot
  std::string screenshotAfter = "5s";     // --screenshot-after
  std::optional<std::string> metrics;     // --metrics
};

// Reads argv into `line`. The exit status when the panel stops here: 0 after --help or
// --version, 2 for a bad command line (its message printed); nullopt to go on.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line);

}  // namespace tarvik::panel
