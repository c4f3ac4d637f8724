// What --help says the panel does: the panel that the rest of the command line (and the
// configuration file it names) configures, not a generic one.
#pragma once

#include <string>

#include "command_line.h"

namespace tarvik::panel {

// One paragraph: a scenario in virtual time, or the real-time panel with its units, their
// devices, its store, its input and its window. A configuration file that cannot be read
// is described as such; nothing here connects to anything.
std::string DescribePanel(const CommandLine& line);

}  // namespace tarvik::panel
