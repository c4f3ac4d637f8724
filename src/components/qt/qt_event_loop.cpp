#include "tarvik/qt/qt_event_loop.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/mutex.h"

namespace tarvik::qt {

// Wakes the loop at the earliest deadline and receives the queued calls. The wake-up is
// a timer of the kernel's (a timer fd) that Qt's event loop watches like any socket:
// Qt's own timers count whole milliseconds from the moment they are set, so a tick on
// one came up to a millisecond and more late, and a timer that runs through, re-armed
// one period after the clock's millisecond at firing, drifted by that millisecond
// whenever it did. The timer fd ends at the deadline itself, on the steady clock, and
// the thread waits for it only in Qt's wait for events: nothing sleeps or spins on it.
// It is used once: each expiry sets it anew for the queue's next deadline, so that the
// period of a tarvik timer is measured from the moment it fired, as on our own loops.
class QtEventLoop::Driver : public QObject {
 public:
  explicit Driver(QtEventLoop& loop)
      : loop_(loop),
        fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
        notifier_(fd_, QSocketNotifier::Read) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Expired(); });
  }
  ~Driver() override {
    notifier_.setEnabled(false);
    close(fd_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Ends at `at` of the steady clock (at once if that has passed), in place of any
  // earlier setting. The steady clock is the kernel's monotonic clock.
  void WakeAt(std::chrono::steady_clock::time_point at) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    due.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // All zero would disarm the timer: the earliest moment there is stands for "at once".
    if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &due, nullptr);
  }

  // Consume() waits here; any thread's stop wakes it. No state of its own: the stop is
  // the loop's atomic, and the lock only orders the wake after the wait began.
  Mutex consumeMutex;
  CondVar consumeWake;

 private:
  void Expired() {
    uint64_t expirations = 0;
    // Nothing to read: set anew since Qt saw it ready; the queue decides what is due.
    (void)read(fd_, &expirations, sizeof expirations);
    loop_.DriverFired();
  }

  QtEventLoop& loop_;
  int fd_;
  QSocketNotifier notifier_;
};

QtEventLoop::QtEventLoop()
    : start_(std::chrono::steady_clock::now()), driver_(std::make_unique<Driver>(*this)) {
  // A tick runs on its control's stack: a wait never runs Qt's loop nested inside the
  // event that woke the loop.
  directTicks_ = false;
}

QtEventLoop::~QtEventLoop() = default;

Millis QtEventLoop::Now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start_);
}

Millis QtEventLoop::TimeOfDay() const { return LocalTimeOfDay(); }

void QtEventLoop::ConsumeNow(Millis d) {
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
      [this, fn = std::move(fn)]() mutable {
        if (fn) RunPosted(fn);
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

void QtEventLoop::RunNestedWhile(const std::function<bool()>& busy) {
  while (busy()) {
    // While stopping no timer fires: a Consume ends at once, a lane's answer comes as
    // a posted event.
    if (Stopping()) {
      EndDeadlineWaits();
      if (!busy()) break;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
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
  if (Stopping()) FinishWaitsForStop();
  // A stop ends one run; the timers go on in the next.
  ClearStop();
  Schedule();
}

void QtEventLoop::StopRequested() {
  { MutexLock lock(driver_->consumeMutex); }
  driver_->consumeWake.NotifyAll();
  // The controls that wait out a Consume have their answer at once: no timer ends it
  // while stopping.
  QMetaObject::invokeMethod(
      driver_.get(), [this] { EndDeadlineWaits(); }, Qt::QueuedConnection);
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
  // A wake-up set for an earlier deadline stays: when it comes, the queue finds what is
  // due and sets the next one. So switching a timer off costs nothing here, and
  // switching one on only when it is due before all others.
  if (wakeSet_ && wakeFor_ <= next) return;
  // The tick is due when the loop's clock reads the deadline, at that millisecond's
  // start.
  driver_->WakeAt(start_ + next);
  wakeSet_ = true;
  wakeFor_ = next;
}

void QtEventLoop::DriverFired() {
  // The wake-up ends once; one that came for a timer since switched off finds nothing
  // due and is set again below.
  wakeSet_ = false;
  {
    Pass depth(*this);
    FireDueTimers(Now());
  }
  Schedule();
}

}  // namespace tarvik::qt
