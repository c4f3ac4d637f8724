// The real-time panel as a service that its service manager can watch (Type=notify):
// READY=1 once every control is made and the store has synchronised, WATCHDOG=1 from a
// timer on the panel's own loop at half the watchdog's time (so a loop that hangs stops
// feeding it, and the manager restarts the panel), STOPPING=1 when the loop has stopped
// and the teardown begins, and a STATUS= line with the link states of the units as they
// change. Without NOTIFY_SOCKET (no service manager listens) it does nothing.
#pragma once

#include <optional>
#include <string>

#include "tarvik/event_loop.h"
#include "terminal/interactive.h"

namespace tarvik::panel {

class ServiceNotifier : public PanelLifecycle {
 public:
  // How often the store is asked whether it has synchronised, until it has.
  static constexpr int32_t kReadyCheckMs = 200;

  ServiceNotifier();
  ~ServiceNotifier() override;
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // Whether a service manager listens.
  bool Listened() const noexcept { return listened_; }
  // The watchdog's time that the manager gave (WATCHDOG_USEC), 0 when there is none.
  uint64_t WatchdogMicros() const noexcept { return watchdogUsec_; }

  void Running(Panel& panel) override;
  void Stopping() noexcept override;

 private:
  void CheckReady();
  void FeedWatchdog();
  // STATUS= with the units' link states, when they changed since it was last sent.
  std::string UnitStates() const;
  void Notify(const std::string& state) const noexcept;

  bool listened_ = false;
  uint64_t watchdogUsec_ = 0;
  Panel* panel_ = nullptr;
  std::string probeName_;  // a variable whose read succeeds once the store has synchronised
  bool ready_ = false;
  std::string status_;  // last sent
  std::optional<Timer> readyCheck_;
  std::optional<Timer> watchdog_;
};

}  // namespace tarvik::panel
