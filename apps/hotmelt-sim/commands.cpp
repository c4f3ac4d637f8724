/*
 * Turns one line of text into a checked command or an error text. The line is cut into words, the
 * first picks a row of a table, and that row decides how many numbers must follow and their range.
 * Nothing is executed here; the caller gets either alternative in the variant.
 */
#include "commands.h"

#include <charconv>
#include <vector>

#include "platform/text.h"

namespace hotmelt {
namespace {

struct CommandForm {
  std::string_view name;
  Action action;
  int arguments;
  // One range per row: with two arguments, both are held to it.
  long min;
  long max;
  std::string_view usage;
};

constexpr CommandForm kForms[] = {
    {"up", Action::Up, 0, 0, 0, "up"},
    {"down", Action::Down, 0, 0, 0, "down"},
    {"hang", Action::Hang, 0, 0, 0, "hang"},
    {"show", Action::Show, 0, 0, 0, "show"},
    {"latency", Action::Latency, 1, 0, 600000, "latency MS (0 to 600000)"},
    {"exception", Action::Exception, 1, 0, 11, "exception CODE (1 to 11, 0 to stop)"},
    {"version", Action::Version, 2, 0, 65535, "version A B (each 0 to 65535)"},
    {"settemp", Action::SetTemp, 1, -32768, 32767, "settemp V (-32768 to 32767)"},
};

// The words are views into `line`, so its characters must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // Trailing blanks leave i equal to start at the end, and no empty word is added.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool Number(std::string_view text, long min, long max, long& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  // The whole word must be used up: "12x" stops at the x and fails. `out` may already hold an
  // out-of-range value when this returns false.
  return ec == std::errc() && p == end && out >= min && out <= max;
}

}  // namespace

std::variant<Command, std::string> ParseCommand(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return std::string("empty command; commands: ") + kCommandList;
  for (const CommandForm& form : kForms) {
    if (words[0] != form.name) continue;
    const std::string usage = "usage: " + std::string(form.usage);
    // The name is a word too: "version 2 7" gives 3 - 1 = 2 arguments.
    if (static_cast<int>(words.size()) - 1 != form.arguments) return usage;
    Command c{form.action, 0, 0};
    if (form.arguments >= 1 && !Number(words[1], form.min, form.max, c.a)) return usage;
    if (form.arguments >= 2 && !Number(words[2], form.min, form.max, c.b)) return usage;
    return c;
  }
  // Echoed escaped: a line of stray bytes must not reach the terminal as they are.
  return "unknown command \"" + tarvik::PrintableText(words[0]) + "\"; commands: " + kCommandList;
}

}  // namespace hotmelt
