// The fault controls of the simulator, as command lines on standard input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace hotmelt {

enum class Action { Up, Down, Hang, Latency, Exception, Version, SetTemp, Show };

struct Command {
  Action action = Action::Show;
  long a = 0;  // latency in ms, exception code, first version register, set temperature
  long b = 0;  // second version register
};

// The command on one line, or the text that says what is wrong with it.
std::variant<Command, std::string> ParseCommand(std::string_view line);

inline constexpr const char* kCommandList =
    "up, down, hang, latency MS, exception CODE, version A B, settemp V, show";

}  // namespace hotmelt
