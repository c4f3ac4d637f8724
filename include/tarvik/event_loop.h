// The platform contract for what drives a control: one single-threaded loop with its
// timers, the yield to pending events, events that the host posts, and the clock.
// VirtualLoop (tests, simulations) and RealTimeLoop (the panel) implement it here; the
// Qt binding implements it on Qt's event loop. All three build on TimerLoop, so their
// timers fire by one set of rules, and a timer's place in the queue is theirs alone.
// The control sees only EventLoop.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/export.h"

namespace tarvik {

using Millis = std::chrono::milliseconds;

class Timer;
class Strand;
struct FiberCore;
class OutsideLane;

class TARVIK_EXPORT EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Milliseconds since the loop was made, on the loop's clock.
  virtual Millis Now() const = 0;
  // Time of day (milliseconds since midnight) from the same clock.
  virtual Millis TimeOfDay() const = 0;
  // An outside call that lasts `d` (a slow device read): on a virtual clock the time
  // moves on by `d`; on a real clock the calling thread is blocked for `d` (less when
  // the loop is stopped meanwhile, see TimerLoop::Stop). A control's handler that
  // calls it on one of the library's loops waits instead, while the loop runs the
  // other controls (see Strand).
  virtual void Consume(Millis d) = 0;
  // Runs `work`, an outside call that may block its thread until a device answers or
  // gives up (a socket read with its timeout). By default on the calling thread. On the
  // library's loops in real time a control's handler hands it to `lane`'s thread of its
  // own and waits, while the loop runs the other controls; calls of one lane run one at
  // a time, in order. What `work` throws reaches the caller.
  virtual void CallOutside(OutsideLane& lane, const std::function<void()>& work);
  // Queues `fn` to run on the loop's thread at its next processing of events (a click,
  // a property set, a teardown of the host). Safe to call from any thread.
  virtual void Post(std::function<void()> fn) = 0;
  // The yield: runs, once, the events posted before the call and the timers due now,
  // then returns. Re-entrant: a handler run from here may yield again.
  virtual void ProcessPendingEvents() = 0;

 protected:
  friend class Timer;
  // Timer bookkeeping. switchedOn: the timer went from off to on now, its first tick
  // falls due one interval later. switchedOff: it went from on to off, or is destroyed.
  virtual void TimerSwitchedOn(Timer& t) = 0;
  virtual void TimerSwitchedOff(Timer& t) = 0;
  // A running timer's interval changed (its current period still ends as it would).
  virtual void TimerIntervalChanged(Timer& t) noexcept { (void)t; }
};

// Observer of a timer's switch, for surfaces and traces. May throw RuntimeError: the
// switch then fails and the timer keeps its state.
using SwitchObserver = std::function<void(const std::string& name, bool enabled)>;

// A timer element. While Enabled it ticks once per Interval on the loop's thread.
// Setting Enabled to true on a running timer leaves its period untouched; only the
// change from off to on starts a new period. A handler may switch its own timer,
// destroy it, or destroy the control that owns it (one kept in place: only as its last
// act). Every member is for the loop's thread.
class TARVIK_EXPORT Timer {
 public:
  // Off until switched on. `loop` must outlive the timer; the timer owns `handler`.
  Timer(EventLoop& loop, std::string name, int32_t intervalMs, std::function<void()> handler);
  // The same with the handler kept in the timer itself, so that a tick reads no
  // allocation of its own: for an owner that destroys the timer while its handler runs
  // only as the handler's last act (a control that frees itself as its last handler
  // returns), since a handler kept in place goes with the timer.
  struct KeptInPlace {};
  Timer(EventLoop& loop, std::string name, int32_t intervalMs, std::function<void()> handler,
        KeptInPlace);
  // The control whose handler this is: its ticks wait while that control waits for its
  // unit (see Strand). Null (the default): the handler belongs to no control. Set while
  // the timer is off.
  void SetStrand(Strand* strand) noexcept { strand_ = strand; }
  Strand* GetStrand() const noexcept { return strand_; }
  // Switches the timer off; a handler of it that is running finishes on its own copy
  // (one kept in place goes with the timer, see KeptInPlace).
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The element's name, as the surface and the trace show it.
  const std::string& Name() const noexcept { return name_; }
  // Milliseconds per period; 0 or less: the timer never ticks, switched on or not.
  int32_t Interval() const noexcept { return interval_; }
  // A new interval applies from the next period on.
  void SetInterval(int32_t ms) noexcept;
  bool Enabled() const noexcept { return enabled_; }
  // Every set is shown to the observer first; throws what the observer throws, and the
  // timer then keeps its state.
  void SetEnabled(bool on);
  // Replaces the observer of the switch (empty: none).
  void SetObserver(SwitchObserver observer) { observer_ = std::move(observer); }

 private:
  // The loop's queue finds the timer's entry (when its next tick is due, its place
  // among timers with equal deadlines) through this handle; only the queue reads or
  // writes it, so that nothing outside can break its order.
  friend class TimerQueue;
  friend class Strand;
  // Runs the handler; the timer must not be touched afterwards (the handler may have
  // destroyed it).
  void Fire();
  uint32_t place_ = 0;
  Strand* strand_ = nullptr;

  // What a tick reads first, the name last.
  int32_t interval_;
  bool enabled_ = false;
  EventLoop& loop_;
  // The handler, shared with a Fire() that runs it; or, kept in place, `inPlace_`, which
  // it then points to without owning it (copies of it count nothing).
  std::shared_ptr<std::function<void()>> handler_;
  std::function<void()> inPlace_;
  SwitchObserver observer_;
  std::string name_;
};

// The running timers of a loop in firing order; the loop's own, defined in the library.
class TimerQueue;

// What the three loops share, so that their timers fire by the same rules: the running
// timers in firing order, the stop request, and the depth of nested yields. Every member
// is for the loop's thread, but Stop() and Stopping(), which any thread may call.
class TARVIK_EXPORT TimerLoop : public EventLoop {
 public:
  // Nested yields beyond this depth run posted events but no timers: those wait for a
  // shallower level. Far above what one panel needs; it keeps the stack bounded when
  // many controls' ticks fall due at once, each inside the yield of the one before.
  static constexpr int kMaxTimerDepth = 64;

  ~TimerLoop() override;
  TimerLoop(const TimerLoop&) = delete;
  TimerLoop& operator=(const TimerLoop&) = delete;

  // Number of timers switched on, for diagnostics.
  std::size_t ActiveTimers() const noexcept;

  // Asks the current run to end; any thread may call it (not a signal handler). From
  // then on no timer fires, neither in the run nor in any yield nested in it, and an
  // outside call's Consume() in real time ends early; posted events (a teardown) still
  // run. The run returns once the handlers on the stack have returned. A stop made
  // while no run is going ends the next run at once. A run that has ended clears it.
  void Stop();
  // Whether a stop is pending: the current run is ending.
  bool Stopping() const noexcept { return stop_.load(std::memory_order_acquire); }

  // Inside a control's handler the call waits while the loop runs the others; elsewhere
  // it is ConsumeNow(d).
  void Consume(Millis d) final;
  // Inside a control's handler, on a loop that keeps real time (OutsideOnLanes()), the
  // work goes to the lane while the control waits; elsewhere it runs here.
  void CallOutside(OutsideLane& lane, const std::function<void()>& work) final;

 protected:
  TimerLoop();
  friend class Strand;
  // The loop's own outside call, for a caller that no handler of a control is on.
  virtual void ConsumeNow(Millis d) = 0;
  // Whether outside calls go to their lanes' threads: a loop in real time. On a virtual
  // clock they run on the loop's thread, as a test expects them to.
  virtual bool OutsideOnLanes() const noexcept { return false; }
  // Runs events and timers, waiting for them as a run does, for as long as `busy` says
  // so, and at least once: what a host's call does that finds its control waiting.
  virtual void RunNestedWhile(const std::function<bool()>& busy) = 0;
  // A run ends on a stop: the controls that wait for an outside call get their answer
  // first (a Consume cut short, a lane's call finished), so that no handler is left
  // half done. Runs the posted events meanwhile; fires no timer.
  void FinishWaitsForStop();
  // Ends at once the waits of a Consume: a stop cuts them short.
  void EndDeadlineWaits();
  // Whether a control waits for an outside call now.
  bool AnyWaiting() const noexcept;
  // Whether a tick's handler runs on the loop's stack when nothing else is on it (the
  // fast way; a wait in it then runs the loop nested), rather than on its control's own
  // stack. A loop whose nested runs are not for every moment clears it when it is made.
  bool directTicks_ = true;
  // Nested runs of the loop that a control's wait on the loop's stack holds open.
  int rootWaits_ = 0;
  // Runs a posted event: at once, but inside a control's yield on a strand of its own,
  // so that a host's call in it that finds another control waiting for its unit holds
  // neither the yielding control nor the loop. What it throws reaches the caller, when
  // it ran to its end at once.
  void RunPosted(std::function<void()>& fn);
  // The controls that wait for an outside call, in the order they began to wait.
  std::vector<Strand*> waiting_;
  void TimerSwitchedOn(Timer& t) override;
  void TimerSwitchedOff(Timer& t) override;
  void TimerIntervalChanged(Timer& t) noexcept override;

  // Counts one processing of events (a yield, or a pass of the run) while it lasts.
  class Pass {
   public:
    explicit Pass(TimerLoop& loop) : loop_(loop) { ++loop_.depth_; }
    ~Pass() {
      assert(loop_.depth_ > 0 && "a pass ends that never began");
      --loop_.depth_;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    TimerLoop& loop_;
  };

  // Fires, once each and in order, the timers due at `entry`; the caller holds a Pass
  // for the processing of events that this is part of. None fire while a stop is
  // pending or in a pass nested deeper than kMaxTimerDepth. Handlers may switch or
  // destroy any timer: one switched off (or off and on again) or destroyed since does
  // not fire, and one that a yield inside a handler already fired now lies ahead. Each
  // is re-armed one interval after Now() at the moment it fires (a late tick shifts the
  // period rather than being caught up in a burst). Returns whether any fired.
  bool FireDueTimers(Millis entry);
  // The earliest deadline of a running timer that ticks (positive interval), if any.
  bool NextDeadline(Millis& out) const;
  // Whether a pass now would fire no timer whatever the clock reads (see RunDue).
  bool NoTimerFiresNow() const;
  // When a loop that wakes once for several timers wakes for the earliest deadline: at
  // most `window` after it, and never before a deadline it fires for; false when no
  // timer ticks (see RealTimeLoop).
  bool CoalescedDeadline(Millis window, Millis reach, Millis& out) const;
  // The run that a stop ended has returned.
  void ClearStop() noexcept { stop_.store(false, std::memory_order_release); }
  // A stop was just requested, on any thread: wake a wait of the loop's thread.
  virtual void StopRequested() {}
  // The queue's earliest deadline may have moved earlier (a timer was switched on, or a
  // running one got a positive interval).
  virtual void TimersChanged() {}

 private:
  std::unique_ptr<TimerQueue> timers_;
  std::atomic<bool> stop_{false};
  int depth_ = 0;  // the passes on the stack (Pass) of the running fiber; never negative
  // The stacks that jobs run on (Strand): those that no job holds, and how many are lent.
  std::vector<FiberCore*> idleStacks_;
  std::size_t lentStacks_ = 0;
  // Strands of no control for RunPosted: those free, and all of them.
  std::vector<Strand*> spares_;
  std::vector<std::unique_ptr<Strand>> allSpares_;
};

// The events posted from any thread, waiting for the loop's thread; the library's own.
class PostQueue;

// The shared machinery of the loops that keep their own queue of posted events.
class TARVIK_EXPORT QueueLoop : public TimerLoop {
 public:
  // Safe from any thread.
  void Post(std::function<void()> fn) override;
  // Runs the events posted before the call, then the timers due at entry, each once
  // (no timers beyond kMaxTimerDepth or while stopping).
  void ProcessPendingEvents() override;

 protected:
  QueueLoop();
  ~QueueLoop() override;
  // One ProcessPendingEvents(). Returns whether anything ran.
  bool RunDue();
  // Wakes a loop that waits for posted events (RealTimeLoop).
  virtual void Wake() {}

  // Behind a pointer, so that its lock stays out of this header.
  std::unique_ptr<PostQueue> posts_;
  // The number of events waiting, readable without the lock: most passes find none.
  std::atomic<std::size_t> postedCount_{0};
};

// A loop on a virtual clock: time moves only when the loop is run or an outside call
// consumes it. Runs as fast as the CPU allows and gives the same order every time.
class TARVIK_EXPORT VirtualLoop : public QueueLoop {
 public:
  // `timeOfDayAtStart`: the time of day when the virtual clock reads 0.
  explicit VirtualLoop(Millis timeOfDayAtStart = std::chrono::hours(8));

  Millis Now() const override { return now_; }
  Millis TimeOfDay() const override;

  // Runs events and timers until the clock reads Now() + d, or until Stop().
  void RunFor(Millis d);
  // Runs events and timers until the clock reads `t` (nothing happens if t <= Now()),
  // or until Stop(), which leaves the clock where the stop found it.
  void RunUntil(Millis t);
  // Sets the time of day that the clock reads from now on.
  void SetTimeOfDay(Millis tod);

 protected:
  // The clock moves on by `d` at once.
  void ConsumeNow(Millis d) override { now_ += d; }
  void RunNestedWhile(const std::function<bool()>& busy) override;

 private:
  // One step of a run: a pass when anything is due, else the clock moves on to the
  // next deadline, but not beyond `t`. Returns false when nothing is due by `t`.
  bool Step(Millis t);
  Millis now_{0};
  Millis todOffset_;
};

// A loop on the steady clock, for running a panel in real time.
class TARVIK_EXPORT RealTimeLoop : public QueueLoop {
 public:
  RealTimeLoop();
  // Milliseconds of the steady clock since the loop was made.
  Millis Now() const override;
  // The local time of day of the system clock.
  Millis TimeOfDay() const override;

  // Runs until Stop() is called (from any thread, or a handler).
  void Run();
  // Runs for `d` of real time, or until Stop().
  void RunFor(Millis d);

 protected:
  // Blocks the loop's thread for `d`, or until Stop().
  void ConsumeNow(Millis d) override;
  bool OutsideOnLanes() const noexcept override { return true; }
  void RunNestedWhile(const std::function<bool()>& busy) override;
  void Wake() override;
  void StopRequested() override;

 private:
  void RunUntil(Millis t);
  // Waits until the next deadline (none while stopping), a posted event, a stop or `t`.
  void WaitForWork(Millis t);
  std::chrono::steady_clock::time_point start_;
  // The run has seen the stop and finishes the waits: a stop no longer ends a wait.
  bool stopSeen_ = false;
};

// The thread that one device's outside calls run on, one at a time, while its control
// waits (EventLoop::CallOutside): the device server object owns it, so that a device
// that hangs holds no other device's calls. The thread is made at the first call and
// ends with the lane, after the call it runs.
class TARVIK_EXPORT OutsideLane {
 public:
  OutsideLane();
  ~OutsideLane();
  OutsideLane(const OutsideLane&) = delete;
  OutsideLane& operator=(const OutsideLane&) = delete;

  // Queues `work` for the lane's thread; for the owner's thread.
  void Run(std::function<void()> work);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A tag of the control whose handler runs now on this thread (null: none), for a host
// that tells controls apart in what they call, as a trace does: handlers of several
// controls interleave where one waits for its unit.
TARVIK_EXPORT const void* CurrentStrandTag() noexcept;

// The local time of day of the system clock, for the loops that run in real time.
TARVIK_EXPORT Millis LocalTimeOfDay();

// "hh:mm:ss" of a time of day: 24-hour clock, two digits each, colons.
TARVIK_EXPORT std::string TimeText(Millis timeOfDay);

}  // namespace tarvik
