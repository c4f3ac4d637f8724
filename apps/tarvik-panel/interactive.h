// The real-time panel: controls run on the steady clock, the terminal view shows them,
// and commands come in on standard input, one per line.
//
// Standard input is read on a thread of its own that hands each line to the loop. The
// panel stops at `quit`, at SIGINT or SIGTERM, and at the end of its input once the
// commands read before it have run (a `wait` among them is waited out), so that a pipe
// can drive a whole session. With readInput off it runs until a signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panel.h"

namespace tarvik::panel {

struct InteractiveOptions {
  std::vector<int16_t> units{1};
  int16_t machineIndex = 0;
  std::string designation = "M1";
  PanelSetup setup;
  std::string traceFile;  // empty: no trace
  bool readInput = true;
};

// Exit status 0, or 1 when the panel cannot be set up.
int RunInteractive(InteractiveOptions options);

}  // namespace tarvik::panel
