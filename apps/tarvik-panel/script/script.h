// The panel's command language: one command per line, '#' starts a comment. A scenario
// file is a list of these commands; the panel's standard input takes the same commands
// plus a few of its own (write, read, help, quit). Parsing never runs anything.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "script/value_text.h"
#include "tarvik/event_loop.h"
#include "tarvik/variant.h"

namespace tarvik::panel {

enum class CommandKind {
  // Virtual time (a scenario; `wait` also holds the panel's input in real time).
  Time,
  Wait,
  // Controls on the panel.
  New,
  Use,
  Destroy,
  // The public members of the selected control.
  Init,
  Start,
  Refresh,
  Terminate,
  Height,
  AbsoluteHoehe,
  // The operator.
  Click,
  // Another screen, and the store's faults.
  PvSet,
  PvGet,
  PvFail,
  PvHeal,
  // The simulated unit.
  UnitUp,
  UnitDown,
  UnitHang,
  UnitLatency,
  UnitError,
  UnitErrorNext,
  UnitVersion,
  UnitSetTemp,
  UnitGet,
  // The module.
  Unregister,
  Register,
  MessengerFail,
  MessengerOk,
  AppDir,
  // Standard input of the real-time panel only.
  Write,
  Read,
  Help,
  Quit,
};

struct Command {
  CommandKind kind;
  int line = 0;        // 1-based line of the script, 0 for standard input
  std::string name;    // control (new, use), element (click), suffix (pv), what (unit get),
                       // path (appdir), designation (init)
  std::string text;    // error description (pv fail, unit error)
  int32_t number = 0;  // error number (pv fail, unit error), latency in ms
  int16_t unitNumber = 0;  // init: Nummer, AktuelleMaschine
  int16_t machineIndex = 0;
  bool flag = true;       // terminate's value; pv fail: true for read, false for write
  double height = 0;      // twips
  Millis duration{0};     // wait; time of day for time
  bool hasValue = false;  // write: a value was given
  Variant value;          // pv set, unit version, unit settemp, write
  // unit: the unit number given (that unit alone), none for every built-in unit
  std::optional<int16_t> unit;
};

// Which commands a line may hold.
enum class Dialect { Scenario, Interactive };

// What is wrong with one line, worded for the operator.
class CommandError : public QuotingError {
 public:
  using QuotingError::QuotingError;
};

// One line: nothing for a blank or comment line, the command otherwise; CommandError
// when the line holds no valid command.
std::optional<Command> ParseCommand(std::string_view line, Dialect dialect);

struct ScriptError {
  int line;
  std::string message;
};

struct Script {
  std::vector<Command> commands;
  std::vector<ScriptError> errors;  // every bad line, in order; nothing runs if any
};

// A whole scenario. Besides the syntax of each line it checks the control names in
// order: `use` of a control not made yet, `new` of a name in use, and a command for the
// selected control after it was destroyed are errors of their lines. At the start the
// controls `atStart` exist (must not be empty), and the first is selected.
Script ParseScript(std::istream& in, const std::vector<std::string>& atStart = {"1"});

// One form of a command of the language, as `help` and the docs show it.
struct CommandForm {
  std::string_view word;     // the command's first word
  std::string_view usage;    // the form, e.g. "pv get SUFFIX"
  std::string_view meaning;  // what it does, in a few words
  bool inputOnly;            // a command of the panel's input, not of a scenario
};

// Every form of the language in the order `help` lists them: the table the parser reads.
std::vector<CommandForm> CommandForms();

// The help text of the command language, one form a line (the panel's input also lists
// its own commands).
std::string CommandHelp(Dialect dialect);

// "1.5s" and the like: ms, s, m, h; a whole number of milliseconds (CommandError if not).
Millis ParseDuration(std::string_view text);

// The variable suffixes another screen uses.
bool IsKnownSuffix(std::string_view suffix);

}  // namespace tarvik::panel
