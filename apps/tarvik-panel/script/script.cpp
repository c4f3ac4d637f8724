/*
 * Turns text lines of the panel's command language into Command values, and checks a whole script
 * before it runs. ParseCommand strips the comment, and a Words cursor hands out the rest of the
 * line; the first word selects an entry of kCommands, whose parser takes the arguments and refuses
 * leftovers. Whatever is wrong with a line surfaces as a CommandError. ParseScript collects these
 * with their line numbers and also follows which controls have been made, selected and destroyed.
 * The help text comes from the same table as the parsers.
 */
#include "script/script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <set>

#include "script/value_text.h"
#include "tarvik/process_variables.h"
#include "platform/text.h"

namespace tarvik::panel {
namespace {

// ParseClick checks against this list, so a misspelled element is reported when the line is
// parsed, not when the click would happen.
constexpr std::string_view kClickable[] = {"CommandReset", "Command1", "Command2", "Command3",
                                           "Check1"};

// Being noreturn, it may end a function that returns a value, as in Value and Quoted, without a
// return after it.
[[noreturn]] void Fail(const std::string& what) { throw CommandError(what); }

// The line without its comment: '#' outside a quoted text.
std::string_view WithoutComment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a backslash takes the next character with it, so the \" in "a\"#b" does not
    // close the text and the '#' stays part of it.
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  // A quote that is never closed keeps the rest of the line, '#' included; the parser that reads
  // the text then reports the missing quote.
  return line;
}

// Reads the words of a line one by one; what follows the words a command takes is its
// value or its quoted text.
class Words {
 public:
  // Keeps a view, not a copy: the line must outlive this object and the words it returns. The
  // parsers copy what goes into a Command's strings.
  explicit Words(std::string_view line) : s_(line) {}

  bool AtEnd() {
    Skip();
    return pos_ >= s_.size();
  }
  // The next word, or "" at the end.
  std::string_view Next() {
    // Quotes mean nothing here: "a b" would come out as two words, so arguments that may be quoted
    // go through TextOrWord or Quoted.
    Skip();
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t') ++pos_;
    return s_.substr(start, pos_ - start);
  }
  // For a word that must be there; `what` completes the message "missing ...". The word returned
  // is never empty, so callers may look at its first character.
  std::string_view Need(const char* what) {
    std::string_view w = Next();
    if (w.empty()) Fail(std::string("missing ") + what);
    return w;
  }
  // A word or a quoted text ("" allowed), e.g. a designation.
  std::string TextOrWord(const char* what) {
    Skip();
    // A quoted "" gives an empty text, while nothing at all fails in Need; callers that refuse an
    // empty text check for it themselves.
    if (pos_ < s_.size() && s_[pos_] == '"') return Quoted(what);
    return std::string(Need(what));
  }
  std::string Quoted(const char* what) {
    Skip();
    if (pos_ >= s_.size() || s_[pos_] != '"') Fail(std::string(what) + " must be a quoted text");
    // The value reader knows the escapes; find the closing quote and let it read.
    std::size_t end = pos_ + 1;
    while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    // A backslash as the last character moves `end` one past the size, which is why this compares
    // with >= and not ==.
    if (end >= s_.size()) Fail(std::string(what) + " has no closing '\"'");
    // The slice includes both quotes, since ParseValue has to recognise it as a text.
    std::string_view q = s_.substr(pos_, end + 1 - pos_);
    pos_ = end + 1;
    // Refuses "M1"x, which would otherwise be read as the text M1 followed by a separate word x.
    if (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t')
      Fail(std::string(what) + ": a blank must follow the closing '\"'");
    try {
      // Only the message of a ValueSyntaxError is kept; it is thrown again as a CommandError, the
      // type ParseScript catches for each line.
      return ParseValue(q).ToString();
    } catch (const ValueSyntaxError& e) {
      Fail(std::string(what) + ": " + e.Message());
    }
  }
  // Takes everything left, inner blanks included, and moves to the end, so a parser that finishes
  // with Rest needs no call of end() after it.
  std::string_view Rest() {
    Skip();
    std::string_view r = TrimBlanks(s_.substr(pos_));
    pos_ = s_.size();
    return r;
  }
  // Each parser that takes a fixed number of words calls this last, so that "start now" is an
  // error instead of a start with "now" silently ignored.
  void end(std::string_view command) {
    if (!AtEnd())
      Fail("'" + std::string(command) + "' takes no more than that; '" + std::string(Rest()) +
           "' is too much");
  }

 private:
  void Skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  std::string_view s_;
  std::size_t pos_ = 0;
};

template <class T>
T Integer(std::string_view w, const char* what) {
  std::int64_t v = 0;
  std::string_view t = w;
  // from_chars accepts a minus sign but no plus, so a leading plus is taken off first; the
  // messages still quote the word as it was typed.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check refuses trailing characters: for "12x" from_chars succeeds but stops at the x.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty())
    Fail(std::string(what) + " must be an integer, not '" + std::string(w) + "'");
  // Parsing in 64 bits first lets a number too big for T get its own message: 70000 as int16_t is
  // reported as out of range (-32768..32767).
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    Fail(std::string(what) + " " + std::string(w) + " is out of range (" +
         std::to_string(std::numeric_limits<T>::min()) + ".." +
         std::to_string(std::numeric_limits<T>::max()) + ")");
  return static_cast<T>(v);
}

double Real(std::string_view w, const char* what) {
  double v = 0;
  std::string_view t = w;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars also reads "inf" and "nan", hence the isfinite test.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty() || !std::isfinite(v))
    Fail(std::string(what) + " must be a number, not '" + std::string(w) + "'");
  return v;
}

Variant Value(std::string_view text, const char* what) {
  if (text.empty()) Fail(std::string("missing ") + what);
  try {
    return ParseValue(text);
  } catch (const ValueSyntaxError& e) {
    Fail(std::string(what) + ": " + e.Message());
  }
}

std::string Suffix(Words& w) {
  std::string s(w.Need("the variable suffix (_hm_send, _hm_read, _hm_settemp, _hm_zustand)"));
  if (!IsKnownSuffix(s))
    Fail("unknown variable suffix '" + s + "' (_hm_send, _hm_read, _hm_settemp, _hm_zustand)");
  return s;
}

Millis TimeOfDay(std::string_view w) {
  int h = 0, m = 0, s = 0;
  auto part = [&](std::string_view p, int max, int& out) {
    // Exactly two digits, both used up: "1x" stops early and fails the end test, and "-1", which
    // from_chars reads as a number, fails out >= 0.
    if (p.size() != 2) return false;
    auto [end, ec] = std::from_chars(p.data(), p.data() + 2, out);
    return ec == std::errc() && end == p.data() + 2 && out >= 0 && out <= max;
  };
  // The size is tested first, so the indexes and substr calls after it stay inside the word.
  // 08:00:00 gives 28,800,000 ms; 8:00:00 and 24:00:00 are refused.
  if (w.size() != 8 || w[2] != ':' || w[5] != ':' || !part(w.substr(0, 2), 23, h) ||
      !part(w.substr(3, 2), 59, m) || !part(w.substr(6, 2), 59, s))
    Fail("the time of day reads HH:MM:SS, e.g. 08:00:00, not '" + std::string(w) + "'");
  return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

Command Make(CommandKind kind) {
  // The braces give the fields a parser does not set their defaults, so each parser fills in only
  // what its command uses.
  Command c{};
  c.kind = kind;
  return c;
}

Command ParseUnit(Words& w, std::string_view) {
  std::string_view what = w.Need("what to do with the unit");
  // UnitUp is only a starting value; each branch below sets the kind or fails.
  Command c = Make(CommandKind::UnitUp);
  // A unit number first picks one built-in unit; without it the command acts on all.
  if ((what[0] >= '0' && what[0] <= '9') || what[0] == '-' || what[0] == '+') {
    // For "unit 2 down" this takes the 2, and the next word becomes the action.
    c.unit = Integer<int16_t>(what, "the unit number");
    what = w.Need("what to do with the unit");
  }
  if (what == "up" || what == "down" || what == "hang") {
    c.kind = what == "up"     ? CommandKind::UnitUp
             : what == "down" ? CommandKind::UnitDown
                              : CommandKind::UnitHang;
    w.end("unit " + std::string(what));
  } else if (what == "latency") {
    c.kind = CommandKind::UnitLatency;
    c.number = Integer<int32_t>(w.Need("the latency in ms"), "the latency");
    if (c.number < 0) Fail("the latency cannot be negative");
    w.end("unit latency");
  } else if (what == "error" || what == "error-next") {
    c.kind = what == "error" ? CommandKind::UnitError : CommandKind::UnitErrorNext;
    c.number = Integer<int32_t>(w.Need("the error number"), "the error number");
    c.text = w.Quoted("the error description");
    w.end("unit " + std::string(what));
  } else if (what == "version" || what == "settemp") {
    c.kind = what == "version" ? CommandKind::UnitVersion : CommandKind::UnitSetTemp;
    // The value is the whole rest of the line, so it may contain blanks.
    c.value = Value(w.Rest(), "the value");
  } else if (what == "get") {
    c.kind = CommandKind::UnitGet;
    c.name = std::string(w.Need("what to get (settemp or version)"));
    if (c.name != "settemp" && c.name != "version")
      Fail("unit get takes settemp or version, not '" + c.name + "'");
    w.end("unit get");
  } else {
    Fail("unknown unit command '" + std::string(what) +
         "' (up, down, hang, latency, error, error-next, version, settemp, get)");
  }
  return c;
}

Command ParsePv(Words& w, std::string_view) {
  std::string_view what = w.Need("what to do with the variable (set, get, fail, heal)");
  // PvSet is already right for "set", the one branch that does not assign the kind.
  Command c = Make(CommandKind::PvSet);
  if (what == "set") {
    c.name = Suffix(w);
    c.value = Value(w.Rest(), "the value");
  } else if (what == "get") {
    c.kind = CommandKind::PvGet;
    c.name = Suffix(w);
    w.end("pv get");
  } else if (what == "fail") {
    c.kind = CommandKind::PvFail;
    std::string_view rw = w.Need("read or write");
    if (rw != "read" && rw != "write")
      Fail("pv fail takes read or write, not '" + std::string(rw) + "'");
    // True makes reads fail, false writes.
    c.flag = rw == "read";
    c.name = Suffix(w);
    c.number = Integer<int32_t>(w.Need("the error number"), "the error number");
    c.text = w.Quoted("the error description");
    w.end("pv fail");
  } else if (what == "heal") {
    c.kind = CommandKind::PvHeal;
    w.end("pv heal");
  } else {
    Fail("unknown pv command '" + std::string(what) + "' (set, get, fail, heal)");
  }
  return c;
}

using K = CommandKind;

// A command without arguments.
template <CommandKind kind>
Command Simple(Words& w, std::string_view verb) {
  // The kind is a template argument, so each instance is a plain function that fits the Parser
  // pointer in kCommands.
  w.end(verb);
  return Make(kind);
}

Command ParseTime(Words& w, std::string_view verb) {
  Command c = Make(K::Time);
  c.duration = TimeOfDay(w.Need("the time of day HH:MM:SS"));
  w.end(verb);
  return c;
}

Command ParseWait(Words& w, std::string_view verb) {
  Command c = Make(K::Wait);
  // ParseDuration throws CommandError itself, so a bad duration is reported like any other bad
  // argument.
  c.duration = ParseDuration(w.Need("the duration (250ms, 2s, 1.5s, 5m)"));
  w.end(verb);
  return c;
}

Command ParseName(Words& w, std::string_view verb) {
  // Serves both new and use, told apart by the verb the table passes in. Whether the name exists
  // is not known here; ParseScript checks that for scenarios.
  Command c = Make(verb == "new" ? K::New : K::Use);
  c.name = w.TextOrWord("the control's name");
  // TextOrWord lets a quoted "" through, so the empty name has to be refused here.
  if (c.name.empty()) Fail("a control's name cannot be empty");
  w.end(verb);
  return c;
}

Command ParseInit(Words& w, std::string_view verb) {
  Command c = Make(K::Init);
  // The texts given to Need name the arguments still to come, so a bare "init" reports all three
  // as missing.
  c.unitNumber = Integer<int16_t>(w.Need("NUMMER MASCHINE DESIGNATION"), "NUMMER");
  c.machineIndex = Integer<int16_t>(w.Need("MASCHINE and DESIGNATION"), "MASCHINE");
  // An empty designation is allowed, but it must be written as "": init 0 0 "".
  c.name = w.TextOrWord("the DESIGNATION (a word or a quoted text)");
  w.end(verb);
  return c;
}

Command ParseTerminate(Words& w, std::string_view verb) {
  Command c = Make(K::Terminate);
  // Uses Next, not Need, because the argument is optional; without it, or with "true", the flag
  // keeps its default.
  std::string_view v = w.Next();
  if (v == "false")
    c.flag = false;
  else if (!v.empty() && v != "true")
    Fail("terminate takes true or false, not '" + std::string(v) + "'");
  w.end(verb);
  return c;
}

Command ParseHeight(Words& w, std::string_view verb) {
  Command c = Make(K::Height);
  c.height = Real(w.Need("the height in twips"), "the height");
  w.end(verb);
  return c;
}

Command ParseClick(Words& w, std::string_view verb) {
  Command c = Make(K::Click);
  c.name = std::string(w.Need("the element (CommandReset, Command1..3, Check1)"));
  bool known = false;
  for (auto e : kClickable) known = known || e == c.name;
  if (!known)
    Fail("'" + c.name + "' takes no clicks (CommandReset, Command1, Command2, Command3, Check1)");
  w.end(verb);
  return c;
}

Command ParseMessenger(Words& w, std::string_view verb) {
  std::string_view v = w.Need("fail or ok");
  if (v != "fail" && v != "ok") Fail("messenger takes fail or ok, not '" + std::string(v) + "'");
  w.end(verb);
  return Make(v == "fail" ? K::MessengerFail : K::MessengerOk);
}

Command ParseAppDir(Words& w, std::string_view verb) {
  Command c = Make(K::AppDir);
  c.name = w.TextOrWord("the folder");
  w.end(verb);
  return c;
}

Command ParseWrite(Words& w, std::string_view) {
  Command c = Make(K::Write);
  std::string_view v = w.Rest();
  if (!v.empty()) {
    // A bare "write" skips this and leaves hasValue unset, which tells a missing value apart from
    // a given one.
    c.value = Value(v, "the set temperature");
    // Arrays are refused whatever their elements are: "write [1,0]" fails although both elements
    // are numbers.
    if (c.value.IsArray() || !c.value.IsNumeric())
      Fail("write takes one set temperature, e.g. write 170");
    c.hasValue = true;
  }
  return c;
}

using Parser = Command (*)(Words&, std::string_view verb);

// One row of the command table: the form that help shows and the parser for its word. The parser
// is told the word, so rows with different words can share one.
struct Entry {
  CommandForm form;
  Parser parse;
};

// The command language: every form of every command, in the order `help` lists them.
// The parser takes the first entry of a command's word; the forms of one word share it.
constexpr Entry kCommands[] = {
    {{"time", "time HH:MM:SS", "set the virtual time of day (scenarios)", false}, ParseTime},
    {{"wait", "wait DURATION",
      "let 250ms, 2s, 1.5s, 5m pass (on the panel: hold the next commands)", false},
     ParseWait},
    {{"new", "new NAME", "make another control on the panel and select it", false}, ParseName},
    {{"use", "use NAME", "select a control", false}, ParseName},
    {{"destroy", "destroy", "destroy the selected control", false}, Simple<K::Destroy>},
    {{"init", "init NUMMER MASCHINE DESIGNATION", "set Init, e.g. init 2 1 M1 or init 0 0 \"\"",
      false},
     ParseInit},
    {{"start", "start", "call Start", false}, Simple<K::Start>},
    {{"refresh", "refresh", "call Refresh", false}, Simple<K::Refresh>},
    {{"terminate", "terminate [true|false]", "call Terminate", false}, ParseTerminate},
    {{"absolutehoehe", "absolutehoehe", "ask AbsoluteHoehe", false}, Simple<K::AbsoluteHoehe>},
    {{"height", "height TWIPS", "resize the control", false}, ParseHeight},
    {{"click", "click NAME", "CommandReset, Command1, Command2, Command3, Check1", false},
     ParseClick},
    {{"pv", "pv set SUFFIX VALUE",
      "another screen writes _hm_send _hm_read _hm_settemp _hm_zustand", false},
     ParsePv},
    {{"pv", "pv get SUFFIX", "another screen reads it", false}, ParsePv},
    {{"pv", "pv fail read|write SUFFIX NUMBER \"DESCRIPTION\"",
      "the control's reads or writes of it fail", false},
     ParsePv},
    {{"pv", "pv heal", "the store stops failing", false}, ParsePv},
    {{"unit", "unit [N] up", "the unit answers", false}, ParseUnit},
    {{"unit", "unit [N] down", "the unit refuses every call", false}, ParseUnit},
    {{"unit", "unit [N] hang", "every call runs its whole timeout", false}, ParseUnit},
    {{"unit", "unit [N] latency MS", "every call takes MS", false}, ParseUnit},
    {{"unit", "unit [N] error NUMBER \"DESCRIPTION\"", "every call fails with it", false},
     ParseUnit},
    {{"unit", "unit [N] error-next NUMBER \"DESCRIPTION\"", "the next call fails with it", false},
     ParseUnit},
    {{"unit", "unit [N] version VALUE", "what the unit answers for \\Version", false}, ParseUnit},
    {{"unit", "unit [N] settemp VALUE", "what the unit holds as \\SetTemp", false}, ParseUnit},
    {{"unit", "unit [N] get settemp", "what the unit holds", false}, ParseUnit},
    {{"unit", "unit [N] get version", "what the unit answers", false}, ParseUnit},
    {{"unregister", "unregister", "the server classes leave the registry", false},
     Simple<K::Unregister>},
    {{"register", "register", "the server classes return to the registry", false},
     Simple<K::Register>},
    {{"messenger", "messenger fail", "making the error-message component fails", false},
     ParseMessenger},
    {{"messenger", "messenger ok", "making the error-message component works", false},
     ParseMessenger},
    {{"appdir", "appdir PATH", "the folder that stands for the library's folder", false},
     ParseAppDir},
    {{"write", "write [VALUE]",
      "as another screen: 20 set temperatures (default 160), then _hm_send", true},
     ParseWrite},
    {{"read", "read", "as another screen: _hm_read, then show _hm_settemp once served", true},
     Simple<K::Read>},
    {{"help", "help", "the commands", true}, Simple<K::Help>},
    {{"quit", "quit", "stop the panel", true}, Simple<K::Quit>},
};

Command ParseWords(Words& w, std::string_view verb, Dialect dialect) {
  for (const Entry& e : kCommands) {
    // Only the first row of a word is ever reached: "pv heal" gets to ParsePv through the "pv set"
    // row. A new form of an existing word therefore has to be handled in that word's parser, and
    // all rows of a word need the same inputOnly.
    if (e.form.word != verb) continue;
    if (e.form.inputOnly && dialect != Dialect::Interactive)
      Fail("'" + std::string(verb) + "' is a command of the panel's input; a scenario uses pv set");
    return e.parse(w, verb);
  }
  Fail("unknown command '" + std::string(verb) + "'" +
       (dialect == Dialect::Interactive ? " (help lists the commands)" : ""));
}

}  // namespace

bool IsKnownSuffix(std::string_view suffix) {
  for (std::string_view s : kUnitVariableSuffixes)
    if (s == suffix) return true;
  return false;
}

Millis ParseDuration(std::string_view text) {
  // Splits at the first character that is neither a digit nor a point, so a sign or an exponent
  // lands in the unit: "-5s" and "1e3s" are refused for their unit.
  std::size_t unitAt = 0;
  while (unitAt < text.size() &&
         ((text[unitAt] >= '0' && text[unitAt] <= '9') || text[unitAt] == '.'))
    ++unitAt;
  const std::string_view number = text.substr(0, unitAt);
  const std::string_view unit = text.substr(unitAt);
  double factor = 0;
  if (unit == "ms")
    factor = 1;
  else if (unit == "s")
    factor = 1000;
  else if (unit == "m")
    factor = 60'000;
  else if (unit == "h")
    factor = 3'600'000;
  else
    throw CommandError("a duration is a number with ms, s, m or h, e.g. 250ms or 1.5s, not '" +
                       std::string(text) + "'");
  double v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // Several points pass the split but not this: from_chars stops at the second point of "1.5.2s",
  // short of the end.
  if (number.empty() || ec != std::errc() || end != number.data() + number.size())
    throw CommandError("'" + std::string(text) + "' is not a duration");
  const double ms = v * factor;
  // Tested before llround, so the rounded result fits an int64_t with plenty of room.
  if (ms > 1e12) throw CommandError("the duration '" + std::string(text) + "' is too long");
  // The tolerance absorbs floating-point error in the product. 1.5s gives 1500 ms and passes;
  // 0.0001s gives 0.1 ms, which is 0.1 from the nearest whole number, and fails.
  if (std::abs(ms - std::round(ms)) > 1e-6)
    throw CommandError("'" + std::string(text) + "' is not a whole number of milliseconds");
  return Millis(static_cast<int64_t>(std::llround(ms)));
}

// Returns nullopt for a line that is blank or holds only a comment, and throws CommandError for
// one that cannot be parsed.
std::optional<Command> ParseCommand(std::string_view line, Dialect dialect) {
  std::string_view body = TrimBlanks(WithoutComment(line));
  if (body.empty()) return std::nullopt;
  Words w(body);
  std::string_view verb = w.Next();
  return ParseWords(w, verb, dialect);
}

// `atStart` names the controls that exist before the first line and must not be empty: its first
// name counts as selected. Bad lines are collected rather than thrown, so one pass reports them
// all.
Script ParseScript(std::istream& in, const std::vector<std::string>& atStart) {
  Script script;
  // A destroyed name stays in here, so making a control, destroying it and making another of the
  // same name is reported as "exists already".
  std::set<std::string> made(atStart.begin(), atStart.end());
  std::set<std::string> destroyed;
  std::string selected = atStart.front();
  std::string line;
  int number = 0;
  auto error = [&](std::string message) { script.errors.push_back({number, std::move(message)}); };
  while (std::getline(in, line)) {
    ++number;
    std::optional<Command> c;
    try {
      c = ParseCommand(line, Dialect::Scenario);
    } catch (const CommandError& e) {
      error(e.Message());
      // A line that fails has no effect on the names or the selection, so later lines are checked
      // as if it were absent.
      continue;
    }
    if (!c) continue;
    // RunScenario puts this number in its message when the command fails while running.
    c->line = number;
    using K = CommandKind;
    switch (c->kind) {
      case K::New:
        if (made.count(c->name)) {
          error("a control named '" + c->name + "' exists already");
          // Inside the switch, continue goes on with the next line of the script, past the
          // push_back below; break would keep the command.
          continue;
        }
        made.insert(c->name);
        selected = c->name;
        break;
      case K::Use:
        if (!made.count(c->name)) {
          error("no control named '" + c->name + "' (new makes one)");
          continue;
        }
        selected = c->name;
        break;
      case K::Destroy:
      case K::Init:
      case K::Start:
      case K::Refresh:
      case K::Terminate:
      case K::Height:
      case K::AbsoluteHoehe:
      case K::Click:
      case K::PvSet:
      case K::PvGet:
      case K::PvFail:
        // These commands act on the selected control. Destroying it does not select another, so
        // after "destroy" a "start" is an error until use or new picks a different one.
        if (destroyed.count(selected)) {
          error("control '" + selected + "' was destroyed; use another one");
          continue;
        }
        if (c->kind == K::Destroy) destroyed.insert(selected);
        break;
      default:
        break;
    }
    script.commands.push_back(std::move(*c));
  }
  return script;
}

std::vector<CommandForm> CommandForms() {
  std::vector<CommandForm> forms;
  for (const Entry& e : kCommands) forms.push_back(e.form);
  return forms;
}

std::string CommandHelp(Dialect dialect) {
  std::size_t column = 0;  // where the meanings start: after the longest form
  // Measured over all rows, including those skipped below, so the column is the same in both
  // dialects. The 2 leaves at least two blanks after the longest form and keeps the subtraction
  // below from going under zero.
  for (const Entry& e : kCommands) column = std::max(column, e.form.usage.size() + 2);
  std::string h;
  for (const Entry& e : kCommands) {
    // Leaves out the commands that ParseWords would refuse in this dialect.
    if (e.form.inputOnly && dialect != Dialect::Interactive) continue;
    h += e.form.usage;
    h.append(column - e.form.usage.size(), ' ');
    h += e.form.meaning;
    h += '\n';
  }
  h += "values: empty null 5 70000 1.5 true \"text\" i16:5 f32:1.5 i16[0..19]=160"
       " i16[0..1]{2,7} [1,0]\n";
  return h;
}

}  // namespace tarvik::panel
