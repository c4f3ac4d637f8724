#include "tarvik/event_loop.h"

#include <algorithm>
#include <cassert>
#include <ctime>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "platform/prefetch.h"
#include "platform/strand.h"

namespace tarvik {

// What other threads post, and the wait of a loop on the real clock, which a post or a
// stop ends.
class PostQueue {
 public:
  Mutex mutex;
  std::deque<std::function<void()>> events TARVIK_GUARDED_BY(mutex);
  CondVar wake;  // an event was posted, or a stop requested (RealTimeLoop)
};

namespace {

constexpr Millis kDay = std::chrono::hours(24);

Millis WrapToDay(Millis t) {
  Millis r = t % kDay;
  return r < Millis(0) ? r + kDay : r;
}

// The posted events that each running pass of ProcessPendingEvents() still owes: the
// ones queued when it began. Passes nest (a handler may yield), and an inner pass takes
// events from the front of the same queue, which all outer passes counted as well, so
// every event taken is struck off every pass of that loop. The chain lives on the
// stack of the loop's one thread.
struct PassFrame {
  const QueueLoop* loop;
  std::size_t owed;
  PassFrame* outer;
};
thread_local PassFrame* innermostPass = nullptr;

class PassScope {
 public:
  PassScope(const QueueLoop* loop, std::size_t owed) : frame_{loop, owed, innermostPass} {
    innermostPass = &frame_;
  }
  ~PassScope() { innermostPass = frame_.outer; }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

  bool OwesEvent() const { return frame_.owed > 0; }
  // Strikes the event just taken off this pass and every outer pass of the same loop.
  void EventTaken() {
    for (PassFrame* f = &frame_; f != nullptr; f = f->outer) {
      if (f->loop == frame_.loop && f->owed > 0) --f->owed;
    }
  }

 private:
  PassFrame frame_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Timer

Timer::Timer(EventLoop& loop, std::string name, int32_t intervalMs, std::function<void()> handler)
    : interval_(intervalMs),
      loop_(loop),
      handler_(std::make_shared<std::function<void()>>(std::move(handler))),
      name_(std::move(name)) {}

Timer::Timer(EventLoop& loop, std::string name, int32_t intervalMs, std::function<void()> handler,
             KeptInPlace)
    : interval_(intervalMs),
      loop_(loop),
      handler_(std::shared_ptr<void>(), &inPlace_),
      inPlace_(std::move(handler)),
      name_(std::move(name)) {}

Timer::~Timer() {
  if (enabled_) loop_.TimerSwitchedOff(*this);
}

void Timer::SetInterval(int32_t ms) noexcept {
  interval_ = ms;
  if (enabled_) loop_.TimerIntervalChanged(*this);
}

void Timer::SetEnabled(bool on) {
  // Every set reaches the observer, also one that leaves the timer as it is: a restart
  // request on a running timer is worth seeing in a trace, and a failing set fails
  // whatever the state.
  if (observer_) observer_(name_, on);
  if (on == enabled_) return;
  enabled_ = on;
  try {
    if (on) {
      loop_.TimerSwitchedOn(*this);
    } else {
      loop_.TimerSwitchedOff(*this);
    }
  } catch (...) {
    enabled_ = !on;
    throw;
  }
}

void EventLoop::CallOutside(OutsideLane&, const std::function<void()>& work) { work(); }

void Timer::Fire() {
  // The copy keeps the handler alive while it runs, even if it destroys this timer.
  std::shared_ptr<std::function<void()>> handler = handler_;
  if (handler && *handler) (*handler)();
}

// ---------------------------------------------------------------------------
// TimerQueue

// The running timers of a loop in firing order: deadline, then the order in which they
// were switched on. A deadline is the loop's clock when the timer was armed plus its
// interval, and the clock never goes back, so timers of one interval switched on one
// after the other fall due in that order: each interval keeps a list of them, and
// switching on appends. A timer that fires is re-armed with its old switch-on order,
// which would place it before the ones switched on meanwhile (a tick switches its timer
// off and on again, so at a panel's shared deadline nearly every other timer is such a
// one); re-armed timers therefore keep lists of their own, where they go in as they
// fire, in firing order again. The next timer to fire is the earliest of the lists'
// fronts (a panel has a handful of intervals). So arming, switching off and firing cost
// the same whatever the number of timers, and touch no entry but their neighbours'. The
// entries lie side by side in one table, found by the place number that each running
// timer holds; the table only grows, so a tick allocates nothing.
class TimerQueue {
 public:
  // The timer went from off to on at `now`: its first tick is due one interval later.
  void Add(Timer& t, Millis now) {
    // What may allocate comes first, so that a failure leaves the queue as it was.
    const uint32_t list = ListFor(t.Interval(), false);
    uint32_t place;
    if (freePlaces_.empty()) {
      place = static_cast<uint32_t>(entries_.size());
      entries_.emplace_back();
      // Room for every place to come back, so that remove(), which a destructor calls,
      // never allocates.
      freePlaces_.reserve(entries_.size());
    } else {
      place = freePlaces_.back();
      freePlaces_.pop_back();
    }
    Entry& e = entries_[place];
    assert(e.timer == nullptr && e.list == kNone && "a free place holds no timer");
    e.timer = &t;
    e.deadline = now + Millis(t.Interval());
    e.armOrder = nextArmOrder_++;
    t.place_ = place;
    Link(place, list);
  }
  // The timer went off, or is being destroyed.
  void Remove(Timer& t) {
    assert(t.place_ < entries_.size() && entries_[t.place_].timer == &t &&
           "only a running timer leaves the queue, from its own place");
    if (entries_[t.place_].parked) {
      std::vector<uint32_t>& parked = t.strand_->parked_;
      parked.erase(std::find(parked.begin(), parked.end(), t.place_));
      entries_[t.place_].parked = false;
    } else {
      Unlink(t.place_);
    }
    entries_[t.place_].timer = nullptr;
    freePlaces_.push_back(t.place_);
  }
  // Every place is a running timer's or free.
  std::size_t size() const noexcept { return entries_.size() - freePlaces_.size(); }
  // A timer's interval decides whether it ticks at all.
  void IntervalChanged() noexcept { frontKnown_ = false; }

  bool NextDeadline(Millis& out) const {
    const uint32_t place = Earliest(Millis::max());
    if (place == kNone) return false;
    out = entries_[place].deadline;
    return true;
  }

  // When to wake for the earliest deadline d, at most `window` after it: at the latest
  // deadline within [d, d + window], so that the timers there fire together; but at
  // d + window itself when the next deadline after that lies within `reach` of d, so
  // that a group of timers closes in on the group due after it by `window` per period
  // and, once within `window`, fires with it. No timer fires early, none later than
  // `window`; a lone group keeps its period. False when no timer ticks.
  bool CoalescedDeadline(Millis window, Millis reach, Millis& out) const {
    const uint32_t first = Earliest(Millis::max());
    if (first == kNone) return false;
    const Millis earliest = entries_[first].deadline;
    const Millis limit = earliest + window;
    const int32_t period = lists_[entries_[first].list].interval;
    Millis latest = earliest;
    // The first deadline after the window of a timer with the earliest one's period:
    // only such a group can come to share the earliest one's wake-up. Waking late for a
    // group of another period would stretch the earliest timer's period for good, since
    // a timer is re-armed from the moment it fires.
    Millis beyond = Millis::max();
    // Each list is in firing order, so only the timers in the window are looked at, and
    // only their entries: a list's interval tells whether its timers tick (one whose
    // interval changed since it was armed moves the wake-up within the window at most).
    for (const List& l : lists_) {
      if (l.interval <= 0) continue;
      for (uint32_t p = l.first; p != kNone; p = entries_[p].next) {
        const Entry& e = entries_[p];
        if (e.deadline > limit) {
          if (l.interval == period) beyond = std::min(beyond, e.deadline);
          break;
        }
        latest = std::max(latest, e.deadline);
      }
    }
    out = beyond - earliest <= reach ? limit : latest;
    return true;
  }

  // The due timers are the lists' fronts. A timer that fires is re-armed into the
  // future before its handler runs, and one that a handler switches on is due one
  // interval from now, so taking the earliest front again and again fires each timer
  // due at entry once, and none that an inner yield fired already. `go` is asked before
  // each one (a stop ends the pass).
  template <class Now, class Go>
  bool FireDue(Millis entry, Now now, Go go) {
    bool fired = false;
    while (go()) {
      const uint32_t place = Earliest(entry);
      if (place == kNone) break;
      Entry& e = entries_[place];
      Timer* t = e.timer;
      assert(t != nullptr && t->place_ == place);
      Strand* const strand = t->strand_;
      if (strand != nullptr) {
        const Strand* const running = Strand::Current();
        if (strand->running_ && running != strand) {
          // Its control is busy elsewhere (it waits for its unit): the tick waits too,
          // out of the queue and with its deadline, until the control is free.
          Unlink(place);
          e.parked = true;
          strand->parked_.push_back(place);
          continue;
        }
        // Due inside another control's yield: this pass ends here, and the timer runs
        // (with those behind it) once that handler has returned, from the pass below,
        // rather than nested in it on a stack of its own.
        if (running != nullptr && running != strand) break;
      }
      // The timer keeps its place among equal deadlines (its arm order). Its list is
      // found first: making one may fail, and the timer then stays where it was.
      const uint32_t list = ListFor(t->Interval(), true);
      WarmNext(e.next);
      Unlink(place);
      e.deadline = now() + Millis(t->Interval());
      Link(place, list);
      fired = true;
      // `t` may be gone from here on
      if (strand != nullptr) {
        strand->FireTimer(*t);
      } else {
        t->Fire();
      }
    }
    return fired;
  }

  // Whether a pass now would fire no timer, whatever the clock reads: none ticks, or
  // the first to fire belongs to another control, which is free, while `running`'s
  // handler yields (FireDue ends its pass there). A control's yield in its tick asks,
  // so that the pass need not read the clock for nothing.
  bool NoneFiresWithin(const Strand* running) const {
    const uint32_t place = Earliest(Millis::max());
    if (place == kNone) return true;
    const Strand* const strand = entries_[place].timer->strand_;
    return running != nullptr && strand != nullptr && strand != running && !strand->running_;
  }

  // Parked timers back into the queue, as they were when they fell due.
  void Unpark(const std::vector<uint32_t>& places) {
    for (uint32_t place : places) {
      Entry& e = entries_[place];
      assert(e.parked && e.timer != nullptr);
      e.parked = false;
      Link(place, ListFor(e.timer->Interval(), true));
    }
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Entry {
    Timer* timer = nullptr;
    Millis deadline{0};
    uint64_t armOrder = 0;
    uint32_t prev = kNone, next = kNone;
    uint32_t list = kNone;
    bool parked = false;  // out of the lists, waiting for its control (Strand)
  };
  struct List {
    int32_t interval;
    bool rearmed;  // of timers that fired, not of ones switched on
    uint32_t first = kNone, last = kNone;
  };

  // A panel's ticks run one control after the other, each touching memory that the
  // others' ticks have long pushed out of the cache: what the ticks after this one in
  // its list will read is asked for ahead, so that it arrives while this tick runs
  // rather than stalling the next. Each step reads only what the step before asked for
  // a tick earlier: four places ahead the timer, whose entry the list's order brings
  // along; three ahead the strand, whose address that timer holds; two ahead the
  // control's own lines and one ahead what they point to, both through the strand's
  // hook. Five ahead only the entry, which the next tick reads to find its timer.
  void WarmNext(uint32_t next) const noexcept {
    const Timer* ahead[4] = {};
    uint32_t p = next;
    for (const Timer*& t : ahead) {
      if (p == kNone) break;
      const Entry& e = entries_[p];
      t = e.timer;
      p = e.next;
    }
    if (p != kNone) PrefetchLine(&entries_[p]);
    if (ahead[3] != nullptr) PrefetchBytes(ahead[3], sizeof(Timer));
    if (ahead[2] != nullptr && ahead[2]->strand_ != nullptr)
      PrefetchBytes(ahead[2]->strand_, kCacheLine);
    if (ahead[1] != nullptr && ahead[1]->strand_ != nullptr) ahead[1]->strand_->Warm(2);
    if (ahead[0] != nullptr && ahead[0]->strand_ != nullptr) ahead[0]->strand_->Warm(1);
  }

  bool Before(const Entry& a, const Entry& b) const {
    return a.deadline != b.deadline ? a.deadline < b.deadline : a.armOrder < b.armOrder;
  }

  uint32_t ListFor(int32_t interval, bool rearmed) {
    for (uint32_t i = 0; i < lists_.size(); ++i) {
      if (lists_[i].interval == interval && lists_[i].rearmed == rearmed) return i;
    }
    lists_.push_back(List{interval, rearmed});
    return static_cast<uint32_t>(lists_.size() - 1);
  }

  // Into its list, in firing order: at the end, but for a timer re-armed late (a handler
  // held the clock past its deadline) behind others of an earlier switch-on order, which
  // walks back over those few.
  void Link(uint32_t place, uint32_t list) {
    Entry& e = entries_[place];
    List& l = lists_[list];
    // A timer is in one list at most, the one of the interval it is armed with (until
    // it fires again, a changed interval leaves it where its deadline was set).
    assert(e.list == kNone && "a timer is in one list at most");
    assert(l.interval == e.timer->Interval() && "a timer goes into the list of its interval");
    uint32_t after = l.last;
    while (after != kNone && Before(e, entries_[after])) after = entries_[after].prev;
    e.list = list;
    e.prev = after;
    e.next = after == kNone ? l.first : entries_[after].next;
    (after == kNone ? l.first : entries_[after].next) = place;
    (e.next == kNone ? l.last : entries_[e.next].prev) = place;
    assert(Linked(place));
    if (frontKnown_ && e.timer->Interval() > 0 && (front_ == kNone || Before(e, entries_[front_])))
      front_ = place;
  }

  void Unlink(uint32_t place) {
    assert(Linked(place));
    if (place == front_) frontKnown_ = false;
    Entry& e = entries_[place];
    List& l = lists_[e.list];
    (e.prev == kNone ? l.first : entries_[e.prev].next) = e.next;
    (e.next == kNone ? l.last : entries_[e.next].prev) = e.prev;
    e.prev = e.next = e.list = kNone;
  }

  // The running timer that ticks (positive interval) and fires first, if it is due by
  // `by`; kNone otherwise. A timer with no positive interval never ticks, as on the
  // platform; it may hold a list's front after its interval was changed. The answer is
  // kept until the timer it names goes out or an interval changes (one that goes in
  // ahead of it takes its place), so that the many looks of a pass cost little.
  uint32_t Earliest(Millis by) const {
    if (!frontKnown_) {
      front_ = Scan();
      frontKnown_ = true;
    }
    assert(front_ == Scan() && "the kept front is the queue's earliest ticking timer");
    return front_ != kNone && entries_[front_].deadline <= by ? front_ : kNone;
  }
  // Whether the entry at `place` sits in its list where its neighbours say (for the
  // checks of a debug build).
  bool Linked(uint32_t place) const {
    const Entry& e = entries_[place];
    if (e.list == kNone || e.list >= lists_.size()) return false;
    const List& l = lists_[e.list];
    return (e.prev == kNone ? l.first : entries_[e.prev].next) == place &&
           (e.next == kNone ? l.last : entries_[e.next].prev) == place;
  }

  uint32_t Scan() const {
    uint32_t best = kNone;
    for (const List& l : lists_) {
      uint32_t p = l.first;
      while (p != kNone && entries_[p].timer->Interval() <= 0) p = entries_[p].next;
      if (p == kNone) continue;
      if (best == kNone || Before(entries_[p], entries_[best])) best = p;
    }
    return best;
  }

  std::vector<Entry> entries_;  // by the timers' places
  std::vector<uint32_t> freePlaces_;
  std::vector<List> lists_;         // two per interval that a timer was armed with
  mutable uint32_t front_ = kNone;  // what earliest() found, while frontKnown_
  mutable bool frontKnown_ = false;
  uint64_t nextArmOrder_ = 0;
};

// ---------------------------------------------------------------------------
// TimerLoop

TimerLoop::TimerLoop() : timers_(std::make_unique<TimerQueue>()) {}

TimerLoop::~TimerLoop() {
  // The spares and the stacks go while the loop is whole: the spares' timers are its own.
  allSpares_.clear();
  Strand::ReleaseStacks(*this);
}

std::size_t TimerLoop::ActiveTimers() const noexcept { return timers_->size(); }

void TimerLoop::Stop() {
  stop_.store(true, std::memory_order_release);
  StopRequested();
}

void TimerLoop::TimerSwitchedOn(Timer& t) {
  timers_->Add(t, Now());
  // A switch that fails leaves the timer off, and so out of the queue, which would
  // otherwise fire it after it was gone.
  try {
    TimersChanged();
  } catch (...) {
    timers_->Remove(t);
    throw;
  }
}

void TimerLoop::TimerSwitchedOff(Timer& t) { timers_->Remove(t); }

void TimerLoop::TimerIntervalChanged(Timer&) noexcept {
  timers_->IntervalChanged();
  // A running timer that gets its first positive interval may be due at once (its
  // deadline was set with the old one), so a loop that waits for a deadline of its own,
  // as on Qt's timers, looks again. Should that fail, the loop keeps what it had set,
  // and the timer fires at the loop's next pass.
  try {
    TimersChanged();
  } catch (...) {
  }
}

bool TimerLoop::FireDueTimers(Millis entry) {
  assert(depth_ > 0 && "timers fire within a pass");
  if (depth_ > kMaxTimerDepth) return false;
  return timers_->FireDue(
      entry, [this] { return Now(); }, [this] { return !Stopping(); });
}

bool TimerLoop::NextDeadline(Millis& out) const { return timers_->NextDeadline(out); }

bool TimerLoop::NoTimerFiresNow() const { return timers_->NoneFiresWithin(Strand::Current()); }

bool TimerLoop::CoalescedDeadline(Millis window, Millis reach, Millis& out) const {
  return timers_->CoalescedDeadline(window, reach, out);
}

void TimerLoop::Consume(Millis d) {
  Strand* const s = Strand::Current();
  if (s != nullptr && s->timerLoop_ == this && !Stopping() && !Strand::OutsideCallsBlock()) {
    s->WaitFor(d);
  } else {
    ConsumeNow(d);
  }
}

void TimerLoop::CallOutside(OutsideLane& lane, const std::function<void()>& work) {
  Strand* const s = Strand::Current();
  if (OutsideOnLanes() && s != nullptr && s->timerLoop_ == this && !Stopping() &&
      !Strand::OutsideCallsBlock()) {
    s->WaitOutside(lane, work);
  } else {
    work();
  }
}

bool TimerLoop::AnyWaiting() const noexcept { return !waiting_.empty(); }

void TimerLoop::RunPosted(std::function<void()>& fn) {
  if (Strand::Current() == nullptr && rootWaits_ == 0) {
    fn();
  } else {
    Strand::RunSpare(*this, fn);
  }
}

void TimerLoop::EndDeadlineWaits() {
  // Each end may change the list (the handler goes on, and may wait on a lane).
  for (bool again = true; again;) {
    again = false;
    for (Strand* s : waiting_) {
      if (s->waitKind_ == Strand::WaitKind::Deadline) {
        s->EndWait();
        again = true;
        break;
      }
    }
  }
}

void TimerLoop::FinishWaitsForStop() {
  if (AnyWaiting()) RunNestedWhile([this] { return AnyWaiting(); });
}

void Strand::UnparkTimers() {
  if (parked_.empty() || timerLoop_ == nullptr) return;
  timerLoop_->timers_->Unpark(parked_);
  parked_.clear();
  // They are due: a loop that waits for its earliest deadline looks again.
  try {
    timerLoop_->TimersChanged();
  } catch (...) {
  }
}

Strand::LoopContext Strand::ExchangeLoopContext(TimerLoop& loop, LoopContext next) noexcept {
  const LoopContext old{loop.depth_, innermostPass};
  loop.depth_ = next.depth;
  innermostPass = static_cast<PassFrame*>(next.passes);
  return old;
}

const void* CurrentStrandTag() noexcept { return Strand::Current(); }

// ---------------------------------------------------------------------------
// QueueLoop

QueueLoop::QueueLoop() : posts_(std::make_unique<PostQueue>()) {}

QueueLoop::~QueueLoop() = default;

void QueueLoop::Post(std::function<void()> fn) {
  {
    MutexLock lock(posts_->mutex);
    posts_->events.push_back(std::move(fn));
    postedCount_.store(posts_->events.size(), std::memory_order_release);
  }
  Wake();
}

void QueueLoop::ProcessPendingEvents() { RunDue(); }

bool QueueLoop::RunDue() {
  // A control's yield in its tick mostly finds nothing to do: no event waits, and the
  // next timer is another control's, which runs after this one.
  if (postedCount_.load(std::memory_order_acquire) == 0 && NoTimerFiresNow()) return false;
  const Millis entry = Now();
  Pass depth(*this);
  bool ran = false;

  // An event posted from another thread after this look is taken at the next pass, as
  // it would be had it come just after the lock.
  std::size_t queued = 0;
  if (postedCount_.load(std::memory_order_acquire) != 0) {
    MutexLock lock(posts_->mutex);
    queued = posts_->events.size();
  }
  PassScope pass(this, queued);
  while (pass.OwesEvent()) {
    std::function<void()> fn;
    {
      MutexLock lock(posts_->mutex);
      std::deque<std::function<void()>>& events = posts_->events;
      if (events.empty()) break;
      fn = std::move(events.front());
      events.pop_front();
      postedCount_.store(events.size(), std::memory_order_relaxed);
    }
    pass.EventTaken();
    ran = true;
    if (fn) RunPosted(fn);
  }

  if (FireDueTimers(entry)) ran = true;
  return ran;
}

// ---------------------------------------------------------------------------
// VirtualLoop

VirtualLoop::VirtualLoop(Millis timeOfDayAtStart) : todOffset_(WrapToDay(timeOfDayAtStart)) {}

Millis VirtualLoop::TimeOfDay() const { return WrapToDay(todOffset_ + now_); }

void VirtualLoop::SetTimeOfDay(Millis tod) { todOffset_ = WrapToDay(tod - now_); }

void VirtualLoop::RunFor(Millis d) { RunUntil(now_ + d); }

bool VirtualLoop::Step(Millis t) {
  // A pass only when something is due: after a tick, looking again at the same instant
  // mostly finds nothing, and a pass is most of what a steady tick costs the loop.
  Millis next;
  const bool ticking = NextDeadline(next);  // some timer will tick, the next at `next`
  const bool anythingDue =
      postedCount_.load(std::memory_order_acquire) != 0 || (ticking && next <= now_);
  // Something ran: the caller looks again at the same instant (handlers may have posted
  // events or consumed time).
  if (anythingDue && RunDue()) return true;
  // Nothing ran, so nothing changed: `next` still holds.
  if (!ticking || next > t) return false;
  now_ = std::max(now_, next);
  return true;
}

void VirtualLoop::RunUntil(Millis t) {
  if (t <= now_) return;
  // A handler whose outside calls took it past the end ends the run: with every tick
  // late, the run would never end otherwise.
  while (!Stopping() && Step(t) && now_ <= t) {
  }
  if (!Stopping() && !waiting_.empty()) {
    // The controls that wait for their units at the end have their answer before the
    // run ends, as a handler that blocked would have returned first; the others tick
    // on meanwhile.
    const std::vector<Strand*> atEnd = waiting_;
    auto stillWaiting = [&] {
      return std::any_of(atEnd.begin(), atEnd.end(), [this](Strand* s) {
        return std::find(waiting_.begin(), waiting_.end(), s) != waiting_.end();
      });
    };
    while (!Stopping() && stillWaiting() && Step(Millis::max())) {
    }
  }
  if (Stopping()) {
    // A stop ends one run, where the clock reads; the next run goes on.
    FinishWaitsForStop();
    ClearStop();
    return;
  }
  now_ = std::max(now_, t);
}

void VirtualLoop::RunNestedWhile(const std::function<bool()>& busy) {
  while (busy()) {
    if (Stopping()) {
      // No timer fires now: a Consume ends at once, and only posted events run.
      EndDeadlineWaits();
      if (!busy() || !RunDue()) break;
      continue;
    }
    if (!Step(Millis::max())) break;  // nothing will ever be due
  }
}

// ---------------------------------------------------------------------------
// RealTimeLoop

RealTimeLoop::RealTimeLoop() : start_(std::chrono::steady_clock::now()) {}

Millis RealTimeLoop::Now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start_);
}

Millis RealTimeLoop::TimeOfDay() const { return LocalTimeOfDay(); }

Millis LocalTimeOfDay() {
  const auto wall = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto sinceEpoch = std::chrono::duration_cast<Millis>(wall.time_since_epoch());
  const Millis millis = WrapToDay(sinceEpoch) % std::chrono::seconds(1);
  return std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
         std::chrono::seconds(local.tm_sec) + millis;
}

void RealTimeLoop::ConsumeNow(Millis d) {
  if (d <= Millis(0)) return;
  // A stop cuts the call short: the panel that is closing waits for no device.
  MutexLock lock(posts_->mutex);
  posts_->wake.WaitFor(posts_->mutex, d, [this] { return Stopping(); });
}

void RealTimeLoop::Run() { RunUntil(Millis::max()); }

void RealTimeLoop::RunFor(Millis d) { RunUntil(Now() + d); }

void RealTimeLoop::StopRequested() {
  // Taken and released, so that a wait that has just seen no stop is in its wait
  // before the notification comes.
  { MutexLock lock(posts_->mutex); }
  posts_->wake.NotifyAll();
}

void RealTimeLoop::Wake() { posts_->wake.NotifyAll(); }

namespace {

// The loop wakes once for the timers that fall due within kCoalesceSpan of the earliest
// one (see TimerQueue::CoalescedDeadline): the deadlines of a panel's many controls lie
// close together (they came up or were reset at slightly different moments), and one
// wake-up for all of them costs the thread far less than one each. A timer is never
// early and late by less than the span. Groups of one period due within kCoalesceReach
// of each other close in on each other by the span per period, until they share their
// wake-up (groups of different periods never would, so they are left apart); the
// reach stays below the shortest period of the controls and views (100 ms), so that a
// group alone keeps its period.
constexpr Millis kCoalesceSpan{9};
constexpr Millis kCoalesceReach{90};

}  // namespace

void RealTimeLoop::WaitForWork(Millis t) {
  // Without an end or a timer the loop still looks at the clock now and then, so that
  // a far end time never overflows the clock arithmetic.
  constexpr Millis kLongestWait = std::chrono::minutes(1);
  Millis wakeAt = Now() + kLongestWait;
  if (t < wakeAt) wakeAt = t;
  Millis next;
  // While stopping no timer fires: only a posted event (a lane's answer) is waited for.
  if (!Stopping() && CoalescedDeadline(kCoalesceSpan, kCoalesceReach, next)) wakeAt = std::min(wakeAt, next);
  MutexLock lock(posts_->mutex);
  posts_->wake.WaitUntil(posts_->mutex, start_ + wakeAt, [this] {
    posts_->mutex.AssertHeld();  // the wait calls it under the lock
    return !posts_->events.empty() || (Stopping() && !stopSeen_);
  });
}

void RealTimeLoop::RunUntil(Millis t) {
  stopSeen_ = false;
  while (!Stopping()) {
    RunDue();
    if (Stopping() || Now() >= t) break;
    WaitForWork(t);
  }
  if (Stopping()) {
    stopSeen_ = true;
    FinishWaitsForStop();
  }
  stopSeen_ = false;
  // A stop ends one run; the next run goes on until it is stopped again.
  ClearStop();
}

void RealTimeLoop::RunNestedWhile(const std::function<bool()>& busy) {
  while (busy()) {
    if (Stopping()) {
      // No timer fires now: a Consume ends at once, and a lane's answer is waited for.
      stopSeen_ = true;
      EndDeadlineWaits();
      if (!busy()) break;
      RunDue();
      if (!busy()) break;
      WaitForWork(Now() + std::chrono::milliseconds(100));
      continue;
    }
    RunDue();
    if (!busy()) break;
    WaitForWork(Millis::max());
  }
}

// ---------------------------------------------------------------------------
// OutsideLane

struct OutsideLane::State {
  Mutex mutex;
  CondVar wake;
  std::deque<std::function<void()>> jobs TARVIK_GUARDED_BY(mutex);
  bool quit TARVIK_GUARDED_BY(mutex) = false;
  std::thread thread;  // made at the first job; only the owner's thread touches it

  void Serve() {
    MutexLock lock(mutex);
    for (;;) {
      wake.Wait(mutex, [this] {
        mutex.AssertHeld();
        return quit || !jobs.empty();
      });
      if (jobs.empty()) return;  // quit, with nothing left to run
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.Unlock();
      if (job) job();
      lock.Lock();
    }
  }
};

OutsideLane::OutsideLane() : state_(std::make_unique<State>()) {}

OutsideLane::~OutsideLane() {
  {
    MutexLock lock(state_->mutex);
    state_->quit = true;
  }
  state_->wake.NotifyAll();
  if (state_->thread.joinable()) state_->thread.join();
}

void OutsideLane::Run(std::function<void()> work) {
  {
    MutexLock lock(state_->mutex);
    state_->jobs.push_back(std::move(work));
  }
  if (!state_->thread.joinable()) state_->thread = std::thread([s = state_.get()] { s->Serve(); });
  state_->wake.NotifyAll();
}

// ---------------------------------------------------------------------------

std::string TimeText(Millis timeOfDay) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(WrapToDay(timeOfDay)).count();
  // Digit by digit rather than through printf: every probe, request and log line asks.
  const int parts[3] = {static_cast<int>(total / 3600), static_cast<int>(total / 60 % 60),
                        static_cast<int>(total % 60)};
  std::string text = "00:00:00";
  for (int i = 0; i < 3; ++i) {
    text[3 * i] = static_cast<char>('0' + parts[i] / 10);
    text[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  return text;
}

}  // namespace tarvik
