// The scenario runner: a whole script, checked before anything runs, carried out in
// virtual time as fast as the CPU allows, with the trace as its output.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "panel/panel.h"
#include "script/script.h"

namespace tarvik::panel {

struct ScenarioOptions {
  std::string script;     // the scenario file
  std::string traceFile;  // empty: standard output (or none, see ScenarioOutput)
  PanelSetup setup;
  // A panel of these units, each control named after its unit and given Init at the
  // start (the first selected); none: one control named "1", not yet configured.
  std::vector<int16_t> units;
  int16_t machineIndex = 0;
  std::string designation = "M1";
};

// What a run gives besides the trace file: the trace on standard output when no file is
// named, and what `beforeClose` makes of the panel once the whole script has run, before
// the host closes it, with the controls still there as the script left them (a picture
// of the panel). `beforeClose` may throw std::exception, which fails the run.
struct ScenarioOutput {
  bool traceToStdout = true;
  std::function<void(Panel&)> beforeClose;
};

// Exit status: 0 when the scenario ran, 2 when the script has bad lines (each reported
// on `err` as FILE:LINE: message, and nothing runs), 1 when a file cannot be opened or
// the panel cannot be set up, a command cannot be carried out or beforeClose fails.
int RunScenario(const ScenarioOptions& options, std::ostream& err,
                const ScenarioOutput& output = {});

// Carries out one command on `panel`, whose loop is `loop`.
void RunCommand(const Command& c, VirtualLoop& loop, Panel& panel);
// Carries out `commands` on `panel`, whose loop is `loop`; at the start one control
// named "1" must exist. Throws PanelError for a command that cannot be carried out.
void RunCommands(const std::vector<Command>& commands, VirtualLoop& loop, Panel& panel);

}  // namespace tarvik::panel
