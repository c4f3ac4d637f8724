// The platform contract for what drives a control: one single-threaded loop with its
// timers, the yield to pending events, events that the host posts, and the clock.
// VirtualLoop (tests, simulations) and RealTimeLoop (the panel) implement it here; the
// Qt binding implements it on Qt's event loop. The control sees only EventLoop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvik {

using Millis = std::chrono::milliseconds;

class Timer;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Milliseconds since the loop was made, on the loop's clock.
  virtual Millis now() const = 0;
  // Time of day (milliseconds since midnight) from the same clock.
  virtual Millis timeOfDay() const = 0;
  // An outside call that lasts `d` (a slow device read): on a virtual clock the time
  // moves on by `d`; on a real clock the calling thread is blocked for `d`.
  virtual void consume(Millis d) = 0;
  // Queues `fn` to run on the loop's thread at its next processing of events (a click,
  // a property set, a teardown of the host). Safe to call from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // The yield: runs, once, the events posted before the call and the timers due now,
  // then returns. Re-entrant: a handler run from here may yield again.
  virtual void processPendingEvents() = 0;

 protected:
  friend class Timer;
  // Timer bookkeeping. switchedOn: the timer went from off to on now, its first tick
  // falls due one interval later. switchedOff: it went from on to off, or is destroyed.
  virtual void timerSwitchedOn(Timer& t) = 0;
  virtual void timerSwitchedOff(Timer& t) = 0;
};

// Observer of a timer's switch, for surfaces and traces. May throw RuntimeError: the
// switch then fails and the timer keeps its state.
using SwitchObserver = std::function<void(const std::string& name, bool enabled)>;

// A timer element. While Enabled it ticks once per Interval on the loop's thread.
// Setting Enabled to true on a running timer leaves its period untouched; only the
// change from off to on starts a new period. A handler may switch its own timer,
// destroy it, or destroy the control that owns it.
class Timer {
 public:
  Timer(EventLoop& loop, std::string name, int32_t intervalMs, std::function<void()> handler);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  const std::string& name() const noexcept { return name_; }
  int32_t Interval() const noexcept { return interval_; }
  // A new interval applies from the next period on.
  void setInterval(int32_t ms) noexcept { interval_ = ms; }
  bool Enabled() const noexcept { return enabled_; }
  void setEnabled(bool on);
  void setObserver(SwitchObserver observer) { observer_ = std::move(observer); }

  // Called by the loop when the timer falls due. Runs the handler; the timer must not
  // be touched by the caller afterwards (the handler may have destroyed it).
  void fire();

  // Loop bookkeeping: when the next tick is due and in which order timers with equal
  // deadlines fire (the order in which they were switched on).
  Millis deadline{0};
  uint64_t armOrder = 0;

 private:
  EventLoop& loop_;
  std::string name_;
  int32_t interval_;
  bool enabled_ = false;
  std::shared_ptr<std::function<void()>> handler_;
  SwitchObserver observer_;
};

// The running timers of a loop in firing order: deadline, then the order in which they
// were switched on. Every loop keeps its timers here, so that all of them fire by the
// same rules.
class TimerQueue {
 public:
  // The timer went from off to on at `now`: its first tick is due one interval later.
  void add(Timer& t, Millis now);
  // The timer went off, or is being destroyed.
  void remove(Timer& t);
  std::size_t size() const noexcept { return timers_.size(); }
  // The earliest deadline of a timer that ticks (positive interval), if any.
  bool nextDeadline(Millis& out) const;
  // Fires, once each and in order, the timers due at `entry`. The handlers may switch or
  // destroy any timer: one switched off (or off and on again) or destroyed since does
  // not fire, and one that a yield inside a handler already fired now lies ahead. Each
  // is re-armed one interval after `now()`
  // at the moment it fires (a late tick shifts the period rather than being caught up
  // in a burst); `rearmed` hears of the new deadline before the handler runs. Returns
  // whether any fired.
  bool fireDue(Millis entry, const std::function<Millis()>& now,
               const std::function<void(Timer&)>& rearmed = {});

 private:
  // A timer's key changes only while it is out of the set.
  struct Key {
    Millis deadline;
    uint64_t armOrder;
    Timer* timer;
    bool operator<(const Key& o) const {
      return deadline != o.deadline ? deadline < o.deadline : armOrder < o.armOrder;
    }
  };
  static Key KeyOf(Timer& t) { return {t.deadline, t.armOrder, &t}; }
  std::set<Key> timers_;
  // The node of the timer switched off last, for the next one switched on: a tick
  // switches its timer off and on again, which then allocates nothing.
  std::set<Key>::node_type spare_;
  uint64_t nextArmOrder_ = 0;
};

// Shared machinery of the loops that keep their own timer queue.
class QueueLoop : public EventLoop {
 public:
  void post(std::function<void()> fn) override;
  void processPendingEvents() override;
  // Number of timers switched on, for diagnostics.
  std::size_t activeTimers() const noexcept { return timers_.size(); }

 protected:
  void timerSwitchedOn(Timer& t) override;
  void timerSwitchedOff(Timer& t) override;
  // Runs the posted events queued now, then the timers due at now(), each once.
  // Returns whether anything ran.
  bool runDue();
  // The earliest deadline of a running timer, if any.
  bool nextDeadline(Millis& out) const;
  // Wakes a loop that waits for posted events (RealTimeLoop).
  virtual void wake() {}

  mutable std::mutex postMutex_;
  std::deque<std::function<void()>> posted_;
  // posted_.size(), readable without the lock: most passes find nothing posted.
  std::atomic<std::size_t> postedCount_{0};

 private:
  TimerQueue timers_;
};

// A loop on a virtual clock: time moves only when the loop is run or an outside call
// consumes it. Runs as fast as the CPU allows and gives the same order every time.
class VirtualLoop : public QueueLoop {
 public:
  // `timeOfDayAtStart`: the time of day when the virtual clock reads 0.
  explicit VirtualLoop(Millis timeOfDayAtStart = std::chrono::hours(8));

  Millis now() const override { return now_; }
  Millis timeOfDay() const override;
  void consume(Millis d) override { now_ += d; }

  // Runs events and timers until the clock reads now() + d.
  void runFor(Millis d);
  // Runs events and timers until the clock reads `t` (nothing happens if t <= now()).
  void runUntil(Millis t);
  // Sets the time of day that the clock reads from now on.
  void setTimeOfDay(Millis tod);

 private:
  Millis now_{0};
  Millis todOffset_;
};

// A loop on the steady clock, for running a panel in real time.
class RealTimeLoop : public QueueLoop {
 public:
  RealTimeLoop();
  Millis now() const override;
  Millis timeOfDay() const override;  // local time of day of the system clock
  void consume(Millis d) override;    // blocks the loop thread for d

  // Runs until stop() is called (from any thread, or a handler).
  void run();
  // Runs for `d` of real time, or until stop().
  void runFor(Millis d);
  void stop();

 protected:
  void wake() override;

 private:
  void runUntil(Millis t);
  std::chrono::steady_clock::time_point start_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// The local time of day of the system clock, for the loops that run in real time.
Millis LocalTimeOfDay();

// "hh:mm:ss" of a time of day: 24-hour clock, two digits each, colons.
std::string TimeText(Millis timeOfDay);

}  // namespace tarvik
