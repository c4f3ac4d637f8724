#include "tarvik/qt/qt_event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

#include "platform/mutex.h"

namespace tarvik::qt {

// Receives the Qt timer's events and the queued calls. The Qt timer is used once: it is
// killed when it fires and set anew for the queue's next deadline, so that the period
// of a tarvik timer is measured from the moment it fired, as on our own loops.
class QtEventLoop::Driver : public QObject {
 public:
  explicit Driver(QtEventLoop& loop) : loop_(loop) {}

  // Consume() waits here; any thread's stop wakes it. No state of its own: the stop is
  // the loop's atomic, and the lock only orders the wake after the wait began.
  Mutex consumeMutex;
  CondVar consumeWake;

 protected:
  void timerEvent(QTimerEvent*) override { loop_.DriverFired(); }

 private:
  QtEventLoop& loop_;
};

QtEventLoop::QtEventLoop()
    : start_(std::chrono::steady_clock::now()), driver_(std::make_unique<Driver>(*this)) {}

QtEventLoop::~QtEventLoop() {
  if (qtTimer_ != 0) driver_->killTimer(qtTimer_);
}

Millis QtEventLoop::Now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start_);
}

Millis QtEventLoop::TimeOfDay() const { return LocalTimeOfDay(); }

void QtEventLoop::Consume(Millis d) {
  if (d <= Millis(0)) return;
  // A stop cuts the call short: the host that is closing waits for no device.
  MutexLock lock(driver_->consumeMutex);
  driver_->consumeWake.WaitFor(driver_->consumeMutex, d, [this] { return Stopping(); });
}

void QtEventLoop::Post(std::function<void()> fn) {
  // A queued call is an event posted to the driver's thread; posting is thread-safe, and
  // calls still queued when the loop goes are dropped with the driver.
  QMetaObject::invokeMethod(
      driver_.get(),
      [fn = std::move(fn)] {
        if (fn) fn();
      },
      Qt::QueuedConnection);
}

void QtEventLoop::ProcessPendingEvents() {
  const Millis entry = Now();
  Pass depth(*this);
  QCoreApplication::processEvents();
  // The Qt timer does not fire inside its own event, so a yield in a tick looks at the
  // queue itself.
  FireDueTimers(entry);
  Schedule();
}

void QtEventLoop::Run() { RunLoop(std::nullopt); }

void QtEventLoop::RunFor(Millis d) { RunLoop(d); }

void QtEventLoop::RunLoop(std::optional<Millis> limit) {
  if (!Stopping()) {
    QEventLoop run;
    QEventLoop* const outer = innermostRun_;
    innermostRun_ = &run;
    if (limit)
      QTimer::singleShot(static_cast<int>(std::clamp<Millis::rep>(limit->count(), 0, INT32_MAX)),
                         Qt::PreciseTimer, &run, &QEventLoop::quit);
    Schedule();
    run.exec();
    innermostRun_ = outer;
  }
  // A stop ends one run; the timers go on in the next.
  ClearStop();
  Schedule();
}

void QtEventLoop::StopRequested() {
  { MutexLock lock(driver_->consumeMutex); }
  driver_->consumeWake.NotifyAll();
  if (QThread::currentThread() == driver_->thread()) {
    QuitInnermostRun();
    return;
  }
  QMetaObject::invokeMethod(
      driver_.get(), [this] { QuitInnermostRun(); }, Qt::QueuedConnection);
}

void QtEventLoop::QuitInnermostRun() {
  if (innermostRun_) innermostRun_->quit();
}

void QtEventLoop::TimersChanged() { Schedule(); }

void QtEventLoop::Schedule() {
  Millis next;
  if (Stopping() || !NextDeadline(next)) return;
  // A Qt timer set for an earlier deadline stays: when it fires, the queue finds what is
  // due and sets the next one. So switching a timer off costs nothing here, and
  // switching one on only when it is due before all others.
  if (qtTimer_ != 0) {
    if (qtTimerFor_ <= next) return;
    driver_->killTimer(qtTimer_);
    qtTimer_ = 0;
  }
  // The tick is due when the loop's clock reads the deadline, at that millisecond's
  // start. Qt counts whole milliseconds and rounds a wait up, so the Qt timer never
  // ends before the millisecond it is set for; a tick comes within about a millisecond
  // of its time. The kernel may stretch a wait in poll() by a thousandth of it (a
  // second's wait ends about a millisecond late), which is taken off the wait: should
  // the kernel not use it, the Qt timer ends a little early, finds nothing due, and is
  // set again for the rest. Nothing else waits on the thread: between ticks it is Qt's.
  const double left =
      std::chrono::duration<double, std::milli>(start_ + next - std::chrono::steady_clock::now())
          .count();
  const double wait = std::max(0.0, std::ceil(left - left / 1000));
  // Precise: the default coarse timer may fire up to 5% of the interval early or late.
  qtTimer_ =
      driver_->startTimer(static_cast<int>(std::min<double>(wait, INT32_MAX)), Qt::PreciseTimer);
  qtTimerFor_ = next;  // with no Qt timer (Qt has warned) the timers stay silent
}

void QtEventLoop::DriverFired() {
  if (qtTimer_ != 0) {
    driver_->killTimer(qtTimer_);
    qtTimer_ = 0;
  }
  // Fired early (the kernel did not stretch the wait) or for a timer since switched
  // off, it finds nothing due and is set again below.
  {
    Pass depth(*this);
    FireDueTimers(Now());
  }
  Schedule();
}

}  // namespace tarvik::qt
