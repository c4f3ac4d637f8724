/*
 * Runs a scenario script against a panel in virtual time and turns the outcome into an exit
 * status. The script is parsed and checked whole before the trace file is opened, so a bad script
 * neither runs nor empties an existing trace. The loop, the tracer and the panel are then made in
 * that order, since each uses the ones before it, and they go in reverse. RunCommand sends time
 * and wait to the loop and the rest to the panel.
 */
#include "panel/scenario.h"

#include <fstream>
#include <iostream>
#include <optional>

#include "platform/text.h"

namespace tarvik::panel {

void RunCommand(const Command& c, VirtualLoop& loop, Panel& panel) {
  switch (c.kind) {
    case CommandKind::Time:
      loop.SetTimeOfDay(c.duration);
      break;
    case CommandKind::Wait:
      loop.RunFor(c.duration);
      break;
    default:
      // The answer Run returns is dropped here; the panel has traced it already.
      panel.Run(c);
      break;
  }
}

void RunCommands(const std::vector<Command>& commands, VirtualLoop& loop, Panel& panel) {
  for (const Command& c : commands) RunCommand(c, loop, panel);
}

int RunScenario(const ScenarioOptions& options, std::ostream& err, const ScenarioOutput& output) {
  std::ifstream in(options.script);
  if (!in) {
    err << PrintableText(options.script) << ": cannot open the scenario\n";
    return 1;
  }
  // The names of the controls that exist before the first command, which ParseScript needs for its
  // checks: units 2 and 5 give "2" and "5".
  std::vector<std::string> atStart{"1"};
  if (!options.units.empty()) {
    atStart.clear();
    for (int16_t unit : options.units) atStart.push_back(std::to_string(unit));
  }
  const Script script = ParseScript(in, atStart);
  if (!script.errors.empty()) {
    for (const ScriptError& e : script.errors)
      err << PrintableText(options.script) << ":" << e.line << ": " << PrintableText(e.message)
          << '\n';
    return 2;
  }

  std::ofstream file;
  std::ostream* out = output.traceToStdout ? &std::cout : nullptr;
  if (!options.traceFile.empty()) {
    file.open(options.traceFile, std::ios::binary | std::ios::trunc);
    if (!file) {
      err << PrintableText(options.traceFile) << ": cannot write the trace\n";
      return 1;
    }
    out = &file;
  }

  // The virtual day starts at 08:00:00 unless the script sets another time.
  VirtualLoop loop(std::chrono::hours(8));
  Tracer tracer(loop, out);
  int status = 0;
  try {
    // The panel goes before the trace: its end destroys the controls still there, and
    // their teardown belongs in the trace.
    Panel panel(loop, tracer, options.setup);
    if (options.units.empty())
      panel.Add("1");
    else
      AddUnitControls(panel, options.units, options.machineIndex, options.designation);
    // Declared outside the try so that the handler can name the line of the command that threw.
    std::size_t done = 0;
    try {
      for (; done < script.commands.size(); ++done) RunCommand(script.commands[done], loop, panel);
    } catch (const std::exception& e) {
      tracer.Flush();  // the trace up to the failure comes before its message
      err << PrintableText(options.script) << ":" << script.commands[done].line << ": "
          << PrintableText(MessageOf(e)) << '\n';
      status = 1;
    }
    if (status == 0 && output.beforeClose) {
      try {
        output.beforeClose(panel);
      } catch (const std::exception& e) {
        err << PrintableText(MessageOf(e)) << '\n';
        status = 1;
      }
    }
  } catch (const std::exception& e) {
    err << "the panel cannot be set up: " << PrintableText(MessageOf(e)) << '\n';
    status = 1;
  }
  tracer.Flush();
  // A stream keeps its failed state, so this check after the last flush also catches an earlier
  // write that failed, even if the commands all ran.
  if (out && !*out) {
    err << "the trace could not be written\n";
    return 1;
  }
  return status;
}

}  // namespace tarvik::panel
