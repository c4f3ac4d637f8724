// The real-time panel: controls run on the steady clock, the terminal view shows them,
// and commands come in on standard input, one per line.
//
// Standard input is read on a thread of its own that hands each line to the loop. The
// panel stops at `quit`, at SIGINT, SIGTERM or SIGHUP, at the host's own stop (a window
// closed), and at the end of its input once the commands read before it have run (a
// `wait` among them is waited out), so that a pipe can drive a whole session. With
// readInput off it runs until a signal or the host stops it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "panel/panel.h"

namespace tarvik::panel {

// Hears of the real-time panel's life: a service manager's notifier.
class PanelLifecycle {
 public:
  virtual ~PanelLifecycle() = default;
  // Every control is made and has had its Init; the loop is about to run. What it starts
  // on `panel`'s loop it ends in Stopping().
  virtual void Running(Panel& panel) = 0;
  // The loop has stopped (or the panel fails); the controls' teardown follows. Also
  // after a Running() that threw.
  virtual void Stopping() noexcept = 0;
};

struct InteractiveOptions {
  std::vector<int16_t> units{1};
  int16_t machineIndex = 0;
  std::string designation = "M1";
  // Units whose Init arguments differ from the two above (a configuration file's units).
  std::map<int16_t, UnitInit> perUnit;
  PanelSetup setup;
  std::string traceFile;  // empty: no trace
  bool readInput = true;
  // Whether the end of the input stops the panel; a host that stops it itself (after a
  // given time) may let it run on.
  bool endWithInput = true;
  // Told when the panel runs and when it stops; null: no one.
  PanelLifecycle* lifecycle = nullptr;
};

// What the real-time panel runs on: a loop on the steady clock that runs until it is
// stopped, and whatever the host shows besides the terminal (a window).
class InteractiveHost {
 public:
  virtual ~InteractiveHost() = default;
  virtual EventLoop& Loop() = 0;
  // Runs the loop until Stop(), which any thread and any handler may call.
  virtual void Run() = 0;
  virtual void Stop() = 0;
  // The panel is made, before its first control.
  virtual void PanelMade(Panel& /*panel*/) {}
  // The loop has stopped; the controls are still there and are destroyed after this.
  virtual void PanelClosing(Panel& /*panel*/) {}
};

// Exit status 0; 1 when the panel cannot be set up (then no control was made), or when a
// failure that no control absorbs stopped it (then every control was torn down). The
// first runs on a RealTimeLoop of its own.
int RunInteractive(InteractiveOptions options);
int RunInteractive(InteractiveOptions options, InteractiveHost& host);

}  // namespace tarvik::panel
