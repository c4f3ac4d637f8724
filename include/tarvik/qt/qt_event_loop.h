// The control's loop on Qt's event loop, for hosts with a Qt user interface. Every running
// timer of a control is a precise Qt timer of its own, the yield is one pass of Qt's event
// processing, and events posted from any thread arrive as queued calls. A control cannot
// tell this loop from the real-time loop: both keep the timer rules of event_loop.h on the
// steady clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "tarvik/event_loop.h"
#include "tarvik/qt/export.h"

class QEventLoop;

namespace tarvik::qt {

class TARVIK_QT_EXPORT QtEventLoop : public EventLoop {
 public:
  // Made on the thread that runs Qt's event loop, once a QCoreApplication (or
  // QApplication) exists. Every member but post() is called on that thread only.
  QtEventLoop();
  // Timers still switched on stop ticking; their owners must not switch them afterwards.
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  // Milliseconds of the steady clock since the loop was made.
  Millis now() const override;
  // The local time of day of the system clock.
  Millis timeOfDay() const override;
  // Blocks the loop's thread for `d`, as a slow outside call does.
  void consume(Millis d) override;
  // Safe from any thread; `fn` runs on the loop's thread at its next event processing.
  void post(std::function<void()> fn) override;
  // One QCoreApplication::processEvents(): the posted events, the due timers and the
  // window system's pending events (paints, clicks), once.
  void processPendingEvents() override;

  // Runs Qt's event loop until stop(), or for `d` of real time. For hosts and tests that
  // have no exec() of their own; may be nested inside a handler.
  void run();
  void runFor(Millis d);
  // Ends the innermost run() or runFor(). From another thread it takes effect at the
  // loop's next event processing.
  void stop();

  // Number of timers switched on, for diagnostics.
  std::size_t activeTimers() const noexcept { return timers_.size(); }

 protected:
  void timerSwitchedOn(Timer& t) override;
  void timerSwitchedOff(Timer& t) override;

 private:
  class Driver;  // the QObject that owns the Qt timers and receives the queued calls

  void runLoop(std::optional<Millis> limit);  // none: until stop()
  void arm(Timer& t);
  void disarm(Timer& t);
  void qtTimerFired(int qtId);
  void fireDue();

  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<Driver> driver_;
  TimerQueue timers_;  // in firing order, by the same rules as the other loops
  std::unordered_map<Timer*, int> qtTimerOf_;
  std::unordered_map<int, Timer*> timerOfQt_;
  QEventLoop* innermostRun_ = nullptr;
};

}  // namespace tarvik::qt
