#include "tarvik/qt/qt_event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace tarvik::qt {

// Receives the Qt timers' events and the queued calls. Each Qt timer is used once: it is
// killed when it fires and a new one is started for the next period, so that the period
// of a tarvik timer is measured from the moment it fired, as on our own loops.
class QtEventLoop::Driver : public QObject {
 public:
  explicit Driver(QtEventLoop& loop) : loop_(loop) {}

 protected:
  void timerEvent(QTimerEvent* e) override { loop_.qtTimerFired(e->timerId()); }

 private:
  QtEventLoop& loop_;
};

QtEventLoop::QtEventLoop()
    : start_(std::chrono::steady_clock::now()), driver_(std::make_unique<Driver>(*this)) {}

QtEventLoop::~QtEventLoop() {
  for (const auto& [qtId, timer] : timerOfQt_) driver_->killTimer(qtId);
}

Millis QtEventLoop::now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start_);
}

Millis QtEventLoop::timeOfDay() const { return LocalTimeOfDay(); }

void QtEventLoop::consume(Millis d) {
  if (d > Millis(0)) std::this_thread::sleep_for(d);
}

void QtEventLoop::post(std::function<void()> fn) {
  // A queued call is an event posted to the driver's thread; posting is thread-safe, and
  // calls still queued when the loop goes are dropped with the driver.
  QMetaObject::invokeMethod(
      driver_.get(),
      [fn = std::move(fn)] {
        if (fn) fn();
      },
      Qt::QueuedConnection);
}

void QtEventLoop::processPendingEvents() { QCoreApplication::processEvents(); }

void QtEventLoop::run() { runLoop(std::nullopt); }

void QtEventLoop::runFor(Millis d) { runLoop(d); }

void QtEventLoop::runLoop(std::optional<Millis> limit) {
  QEventLoop run;
  QEventLoop* const outer = innermostRun_;
  innermostRun_ = &run;
  if (limit)
    QTimer::singleShot(static_cast<int>(std::clamp<Millis::rep>(limit->count(), 0, INT32_MAX)),
                       Qt::PreciseTimer, &run, &QEventLoop::quit);
  run.exec();
  innermostRun_ = outer;
}

void QtEventLoop::stop() {
  if (QThread::currentThread() == driver_->thread()) {
    if (innermostRun_) innermostRun_->quit();
    return;
  }
  post([this] { stop(); });
}

void QtEventLoop::timerSwitchedOn(Timer& t) {
  timers_.add(t, now());
  arm(t);
}

void QtEventLoop::timerSwitchedOff(Timer& t) {
  disarm(t);
  timers_.remove(t);
}

void QtEventLoop::arm(Timer& t) {
  // A timer with no positive interval never ticks, as on the platform.
  if (t.Interval() <= 0) return;
  // The tick is due when the loop's clock reads the deadline, at that millisecond's
  // start. Qt waits in poll(), whose timeout the kernel may stretch by a thousandth (a
  // second's wait ends about a millisecond late): the wait asks for that much less, and
  // a timer that fires before its deadline waits for the rest (see qtTimerFired).
  const double left = std::chrono::duration<double, std::milli>(start_ + t.deadline -
                                                                std::chrono::steady_clock::now())
                          .count();
  const double wait = std::ceil(std::max(0.0, left - left / 1000));
  // Precise: the default coarse timer may fire up to 5% of the interval early or late.
  const int qtId =
      driver_->startTimer(static_cast<int>(std::min<double>(wait, INT32_MAX)), Qt::PreciseTimer);
  if (qtId == 0) return;  // Qt has warned; the timer then stays silent
  qtTimerOf_[&t] = qtId;
  timerOfQt_[qtId] = &t;
}

void QtEventLoop::disarm(Timer& t) {
  auto it = qtTimerOf_.find(&t);
  if (it == qtTimerOf_.end()) return;
  driver_->killTimer(it->second);
  timerOfQt_.erase(it->second);
  qtTimerOf_.erase(it);
}

void QtEventLoop::qtTimerFired(int qtId) {
  auto it = timerOfQt_.find(qtId);
  if (it == timerOfQt_.end()) {
    driver_->killTimer(qtId);
    return;
  }
  Timer* t = it->second;
  disarm(*t);
  // Fired ahead of its deadline (the wait asked for less, see arm): wait for the rest.
  if (t->deadline > now()) {
    arm(*t);
    return;
  }
  fireDue();
}

// The timers due now fire in the queue's order, whichever of their Qt timers came first;
// each gets a Qt timer for its new deadline before its handler runs.
void QtEventLoop::fireDue() {
  timers_.fireDue(now(), [this] { return now(); }, [this](Timer& t) {
    disarm(t);
    arm(t);
  });
}

}  // namespace tarvik::qt
