// The panel with a window on Qt's event loop: on the screen (--gui), or drawn off-screen
// into a picture (--screenshot), after a time in real time or after a scenario in
// virtual time. Built only with Qt 6 Widgets.
#pragma once

#include <iosfwd>
#include <string>

#include "panel/scenario.h"
#include "terminal/interactive.h"

namespace tarvik::panel {

struct WindowOptions {
  bool onScreen = false;   // show the window (--gui)
  std::string screenshot;  // a PNG of the panel when it closes; empty for none
  Millis closeAfter{0};    // stop the panel after this long; 0: when the input or operator ends it
};

// The real-time panel with its window; the commands on standard input work as without
// one. Exit status as RunInteractive's, or 1 when the picture cannot be written.
int RunWindowed(InteractiveOptions options, const WindowOptions& window);

// Runs the scenario as RunScenario does and, before the host closes the panel, writes
// the picture of the controls still there to `png`.
int RunScenarioScreenshot(const ScenarioOptions& options, const std::string& png,
                          std::ostream& err);

}  // namespace tarvik::panel
