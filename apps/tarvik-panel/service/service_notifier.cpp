/*
 * Tells a service manager about the panel's life through sd_notify. Running arms timers on the
 * panel's loop: one repeats a probe read until the store answers, the other feeds the watchdog and
 * carries a changed status along. Both compare with status_, so an unchanged STATUS line is not
 * sent again. panel_ is set from Running to Stopping and marks that span.
 */
#include "service/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/text.h"

namespace tarvik::panel {

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  listened_ = socket && *socket;
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0) watchdogUsec_ = usec;
}

ServiceNotifier::~ServiceNotifier() { Stopping(); }

void ServiceNotifier::Running(Panel& panel) {
  if (!listened_) return;
  panel_ = &panel;
  probeName_ = panel.VariableName("_hm_zustand");
  EventLoop& loop = panel.Loop();
  if (watchdogUsec_ > 0) {
    // Half the manager's time, so that one late feed is no restart.
    const uint64_t ms = std::clamp<uint64_t>(watchdogUsec_ / 2000, 1,
                                             std::numeric_limits<int32_t>::max());
    // Microseconds over 2000 give half the time in milliseconds: 30000000 becomes 15000. The clamp
    // keeps the period from being 0 or overflowing int32_t.
    watchdog_.emplace(loop, "watchdog", static_cast<int32_t>(ms), [this] { FeedWatchdog(); });
    watchdog_->SetEnabled(true);
    Notify("WATCHDOG=1");
  }
  readyCheck_.emplace(loop, "ready", kReadyCheckMs, [this] { CheckReady(); });
  // Asked at once, so that a store already serving reads need not wait out a timer period.
  CheckReady();
  if (!ready_) readyCheck_->SetEnabled(true);
}

void ServiceNotifier::Stopping() noexcept {
  // Null without a listener, before Running and after an earlier call, so the destructor sends no
  // second STOPPING=1.
  if (!panel_) return;
  // The timers go before panel_ is cleared, since UnitStates uses it unchecked.
  readyCheck_.reset();
  watchdog_.reset();
  Notify("STOPPING=1\nSTATUS=stopping: tearing down " +
         std::to_string(panel_->Controls().size()) + " control(s)");
  panel_ = nullptr;
}

// The store has synchronised when it serves a read: the broker's store refuses one until
// the retained values have all arrived (and while another panel serves the units), the
// panel's memory never does.
void ServiceNotifier::CheckReady() {
  if (ready_ || !panel_) return;
  try {
    panel_->Store().Screens().ReadValue(probeName_);
  } catch (const RuntimeError& e) {
    const std::string waiting = "STATUS=waiting for the store: " + PrintableText(e.Description());
    if (waiting != status_) Notify(status_ = waiting);
    return;
  }
  ready_ = true;
  if (readyCheck_) readyCheck_->SetEnabled(false);
  status_ = "STATUS=" + UnitStates();
  Notify("READY=1\n" + status_);
}

void ServiceNotifier::FeedWatchdog() {
  std::string message = "WATCHDOG=1";
  if (ready_) {
    const std::string status = "STATUS=" + UnitStates();
    if (status != status_) message += "\n" + (status_ = status);
  }
  Notify(message);
}

std::string ServiceNotifier::UnitStates() const {
  int counts[4] = {0, 0, 0, 0};
  int units = 0;
  for (const auto& pc : panel_->Controls()) {
    if (!pc->control) continue;
    ++units;
    const int16_t state = pc->control->State().KommZustand;
    // Guards the index; a unit in another state counts only in the total.
    if (state >= kAus && state <= kVerbunden) ++counts[state];
  }
  return std::to_string(units) + " unit(s): " + std::to_string(counts[kVerbunden]) +
         " connected, " + std::to_string(counts[kGestoert]) + " disturbed, " +
         std::to_string(counts[kAufbau]) + " connecting, " + std::to_string(counts[kAus]) + " off";
}

void ServiceNotifier::Notify(const std::string& state) const noexcept {
  // The 0 leaves NOTIFY_SOCKET in the environment, which later messages need.
  sd_notify(0, state.c_str());
}

}  // namespace tarvik::panel
