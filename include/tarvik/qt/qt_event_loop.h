// The control's loop on Qt's event loop, for hosts with a Qt user interface. The running
// timers of the controls wait in the loop's own queue, and Qt's event loop waits for a
// wake-up at the earliest deadline; the yield is one pass of Qt's event processing
// followed by the timers due, and events posted from any thread arrive as queued calls.
// A control
// cannot tell this loop from the real-time loop: both keep the timer rules of
// event_loop.h on the steady clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "tarvik/event_loop.h"
#include "tarvik/qt/export.h"

class QEventLoop;

namespace tarvik::qt {

class TARVIK_QT_EXPORT QtEventLoop : public TimerLoop {
 public:
  // Made on the thread that runs Qt's event loop, once a QCoreApplication (or
  // QApplication) exists. Every member but Post() and Stop() is called on that thread
  // only.
  QtEventLoop();
  // Timers still switched on stop ticking; their owners must not switch them afterwards.
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  // Milliseconds of the steady clock since the loop was made.
  Millis Now() const override;
  // The local time of day of the system clock.
  Millis TimeOfDay() const override;
  // Safe from any thread; `fn` runs on the loop's thread at its next event processing.
  void Post(std::function<void()> fn) override;
  // One QCoreApplication::processEvents() (the posted events and the window system's
  // pending events: paints, clicks), then the timers due at entry, each once (none
  // beyond kMaxTimerDepth or while stopping).
  void ProcessPendingEvents() override;

  // Runs Qt's event loop until Stop(), or for `d` of real time. For hosts and tests that
  // have no exec() of their own; may be nested inside a handler.
  void Run();
  void RunFor(Millis d);
  // Stop() (TimerLoop's, from any thread) ends the innermost Run() or RunFor(); from
  // another thread its end of the run takes effect at the loop's next event processing,
  // while its timers stop at once. A host that runs Qt's loop with an exec() of its own
  // has no run to end: there a stop keeps the timers silent until a Run() or RunFor()
  // has returned.

 protected:
  // Blocks the loop's thread for `d`, as a slow outside call does, or until Stop(): for
  // a caller that is not a control's handler, which waits without blocking.
  void ConsumeNow(Millis d) override;
  bool OutsideOnLanes() const noexcept override { return true; }
  // Qt's event loop, waiting for events, while `busy` says so.
  void RunNestedWhile(const std::function<bool()>& busy) override;
  void StopRequested() override;
  void TimersChanged() override;

 private:
  // The QObject that owns the wake-up at the earliest deadline, which Qt's event loop
  // waits for, and receives the queued calls; it also holds the wait of Consume(),
  // which a stop ends.
  class Driver;

  void RunLoop(std::optional<Millis> limit);  // none: until Stop()
  void QuitInnermostRun();
  // Sets the wake-up for the earliest deadline unless it is set for that or earlier.
  void Schedule();
  void DriverFired();

  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<Driver> driver_;
  bool wakeSet_ = false;  // the wake-up is set and has not come yet
  Millis wakeFor_{0};     // the deadline it is set for
  QEventLoop* innermostRun_ = nullptr;
};

}  // namespace tarvik::qt
