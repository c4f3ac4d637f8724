// The scenario runner: a whole script, checked before anything runs, carried out in
// virtual time as fast as the CPU allows, with the trace as its output.
#pragma once

#include <iosfwd>
#include <string>

#include "panel.h"
#include "script.h"

namespace tarvik::panel {

struct ScenarioOptions {
  std::string script;     // the scenario file
  std::string traceFile;  // empty: standard output
  PanelSetup setup;
};

// Exit status: 0 when the scenario ran, 2 when the script has bad lines (each reported
// on `err` as FILE:LINE: message, and nothing runs), 1 when a file cannot be opened or
// the panel cannot be set up.
int RunScenario(const ScenarioOptions& options, std::ostream& err);

// Carries out one command on `panel`, whose loop is `loop`.
void RunCommand(const Command& c, VirtualLoop& loop, Panel& panel);
// Carries out `commands` on `panel`, whose loop is `loop`; at the start one control
// named "1" must exist. Throws PanelError for a command that cannot be carried out.
void RunCommands(const std::vector<Command>& commands, VirtualLoop& loop, Panel& panel);

}  // namespace tarvik::panel
