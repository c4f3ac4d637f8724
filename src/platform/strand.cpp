#include "platform/strand.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

// The sanitizers follow a switch of stacks only when told of it, at every switch below.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define TARVIK_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TARVIK_ASAN)
#define TARVIK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TARVIK_TSAN)
#define TARVIK_TSAN 1
#endif
#if defined(TARVIK_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(TARVIK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

namespace tarvik {

namespace ctx = boost::context;

namespace {

// A handler's deepest path (the store, the log, a report with its texts) and the yields
// nested in it fit many times over; only the pages a handler touches are ever mapped.
constexpr std::size_t kStackSize = 512 * 1024;

thread_local Strand* current = nullptr;

}  // namespace

// A stack and what a switch hands over. The loop keeps the stacks that no job holds and
// lends one to a strand for a job (so a panel of many controls has as many stacks as
// jobs are under way at once, not one per control); it lives apart from the strand so
// that a strand freed by its own job leaves it to the one who switched in.
struct FiberCore {
  ctx::fiber self;     // the stack, while it is switched out
  ctx::fiber resumer;  // who switched in, while the stack runs
  Timer* timer = nullptr;                     // the job: a timer's handler,
  const std::function<void()>* fn = nullptr;  // or a host's call
  std::exception_ptr error;                   // what the host's call threw
  bool done = false;      // the job has returned
  bool orphaned = false;  // the strand was freed by its job
  bool exit = false;      // the loop lets the stack go: leave it
  // The loop's context of the stack while it is switched out.
  int depth = 0;
  void* passes = nullptr;
#if defined(TARVIK_TSAN)
  void* tsanFiber = nullptr;
  void* tsanResumer = nullptr;
#endif
#if defined(TARVIK_ASAN)
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
  const void* resumerBottom = nullptr;
  std::size_t resumerSize = 0;
  void* fakeStack = nullptr;
#endif
};

namespace {

// Onto the stack of `core`; back when it switches out (waits, or its job has returned).
void ToStack(FiberCore& core) {
#if defined(TARVIK_TSAN)
  core.tsanResumer = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(core.tsanFiber, 0);
#endif
#if defined(TARVIK_ASAN)
  void* fakeStack = nullptr;
  __sanitizer_start_switch_fiber(&fakeStack, core.stackBottom, core.stackSize);
#endif
  core.self = std::move(core.self).resume();
#if defined(TARVIK_ASAN)
  __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
}

// Back to whoever switched in; returns when someone switches in again.
void ToResumer(FiberCore& core) {
#if defined(TARVIK_TSAN)
  __tsan_switch_to_fiber(core.tsanResumer, 0);
#endif
#if defined(TARVIK_ASAN)
  __sanitizer_start_switch_fiber(&core.fakeStack, core.resumerBottom, core.resumerSize);
#endif
  core.resumer = std::move(core.resumer).resume();
#if defined(TARVIK_ASAN)
  __sanitizer_finish_switch_fiber(core.fakeStack, &core.resumerBottom, &core.resumerSize);
#endif
}

// The stacks come from the guarded allocator; where each lies is kept for the sanitizer.
struct KeptStack {
  FiberCore* core;
  ctx::protected_fixedsize_stack inner;
  ctx::stack_context allocate() {
    ctx::stack_context sc = inner.allocate();
#if defined(TARVIK_ASAN)
    core->stackBottom = static_cast<char*>(sc.sp) - sc.size;
    core->stackSize = sc.size;
#endif
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept { inner.deallocate(sc); }
};

// The stack's one function: a job per switch in, until the loop lets the stack go.
ctx::fiber MakeStack(FiberCore* core) {
  return ctx::fiber(std::allocator_arg, KeptStack{core, ctx::protected_fixedsize_stack(kStackSize)},
                    [core](ctx::fiber&& from) {
#if defined(TARVIK_ASAN)
                      __sanitizer_finish_switch_fiber(nullptr, &core->resumerBottom,
                                                      &core->resumerSize);
#endif
                      core->resumer = std::move(from);
                      while (!core->exit) {
                        Strand::RunJob(*core);
                        core->timer = nullptr;
                        core->fn = nullptr;
                        core->done = true;
                        ToResumer(*core);
                      }
#if defined(TARVIK_TSAN)
                      __tsan_switch_to_fiber(core->tsanResumer, 0);
#endif
#if defined(TARVIK_ASAN)
                      __sanitizer_start_switch_fiber(nullptr, core->resumerBottom,
                                                     core->resumerSize);
#endif
                      return std::move(core->resumer);
                    });
}

}  // namespace

void Strand::RunJob(FiberCore& core) {
  try {
    if (core.timer != nullptr) {
      core.timer->Fire();  // may free the timer and the strand
    } else if (core.fn != nullptr) {
      (*core.fn)();
    }
  } catch (...) {
    core.error = std::current_exception();
  }
}

namespace {

void FreeCore(FiberCore* core) {
#if defined(TARVIK_TSAN)
  __tsan_destroy_fiber(core->tsanFiber);
#endif
  delete core;
}

}  // namespace

Strand::Strand(EventLoop& loop)
    : loop_(loop),
      timerLoop_(dynamic_cast<TimerLoop*>(&loop)),
      wake_(loop, std::string(), 0, [this] { EndWait(); }) {
  // A control has a handful of timers: parking one never allocates.
  parked_.reserve(8);
}

Strand::~Strand() {
  *alive_ = false;
  if (freed_ != nullptr) *freed_ = true;
  // Whoever waited for the control goes on, at the loop's next pass, and finds it gone.
  for (Strand* w : waiters_) loop_.Post([w] { w->EndWait(); });
  if (direct_ && current == this) current = nullptr;
  if (core_ == nullptr) return;
  // Freed by its own job on the lent stack: the job returns there, and whoever switched
  // in gives the stack back.
  assert(current == this && "a control is freed only when no handler of it is under way");
  core_->orphaned = true;
}

void Strand::ReleaseStacks(TimerLoop& loop) {
  for (FiberCore* core : loop.idleStacks_) {
    core->exit = true;
    ToStack(*core);  // it leaves its loop and ends
    FreeCore(core);
  }
  loop.idleStacks_.clear();
}

Strand* Strand::Current() noexcept { return current; }

namespace {

// Calls taken in place inside a busy control's own yield (see Strand::Run): an outside
// call in them blocks where it is, as before strands, for it must not suspend another
// stack while that control goes on.
thread_local int inPlace = 0;

}  // namespace

bool Strand::OutsideCallsBlock() noexcept { return inPlace > 0; }

void Strand::Run(const std::function<void()>& fn) {
  if (timerLoop_ == nullptr || current == this) {
    fn();
    return;
  }
  const std::shared_ptr<bool> alive = alive_;
  TimerLoop& loop = *timerLoop_;
  // Runs the loop nested, on the stack of the host's call, while `busy` says so; no tick
  // takes that stack meanwhile, so nothing but the awaited control holds the call.
  auto runWhile = [&loop](const std::function<bool()>& busy) {
    ++loop.rootWaits_;
    try {
      loop.RunNestedWhile(busy);
    } catch (...) {
      --loop.rootWaits_;
      throw;
    }
    --loop.rootWaits_;
  };
  // The control waits for its unit: the loop runs until it has its answer. A call made
  // from the job of another strand waits on that strand's stack, so that it holds
  // nothing beneath it; one that would close a ring of strands waiting for each other is
  // dropped rather than hold them all.
  while (*alive && waiting_) {
    if (current != nullptr && current->timerLoop_ == timerLoop_) {
      if (!current->WaitForStrand(*this)) return;
    } else {
      runWhile([this, &alive] { return *alive && waiting_; });
    }
  }
  if (!*alive) return;  // the control went meanwhile: nothing to call
  if (running_) {
    // A handler of the control is under way below this call, in a yield that led here:
    // the call is one of the events that the yield takes, and runs in it.
    ++inPlace;
    try {
      fn();
    } catch (...) {
      --inPlace;
      throw;
    }
    --inPlace;
    return;
  }
  if (DirectNow()) {
    RunDirect(nullptr, &fn);
    return;
  }
  hostCall_ = true;
  if (!StartJob(nullptr, &fn)) return;
  // A job that waits comes back before it is done; the host's call lasts until it is.
  auto underWay = [this, &alive] { return *alive && running_; };
  while (underWay()) runWhile(underWay);
  if (*alive && error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void Strand::FireTimer(Timer& t) {
  if (current == this) {
    t.Fire();  // within a yield of the control's own handler
    return;
  }
  if (DirectNow()) {
    RunDirect(&t, nullptr);
    return;
  }
  StartJob(&t, nullptr);
}

bool Strand::DirectNow() const noexcept {
  return current == nullptr && timerLoop_->rootWaits_ == 0 && timerLoop_->directTicks_;
}

void Strand::RunDirect(Timer* t, const std::function<void()>* fn) {
  bool freed = false;
  freed_ = &freed;
  direct_ = true;
  running_ = true;
  current = this;
  // The handler may free the strand (its control's last act): then nothing of it is
  // touched again.
  auto end = [&] {
    if (freed) return;
    current = nullptr;
    freed_ = nullptr;
    direct_ = false;
    running_ = false;
    if (!parked_.empty()) UnparkTimers();
    JobDone();
  };
  try {
    if (t != nullptr) {
      t->Fire();
    } else {
      (*fn)();
    }
  } catch (...) {
    end();
    throw;
  }
  end();
}

bool Strand::StartJob(Timer* timer, const std::function<void()>* fn) {
  std::vector<FiberCore*>& idle = timerLoop_->idleStacks_;
  if (idle.empty()) {
    auto core = std::make_unique<FiberCore>();
    core->self = MakeStack(core.get());
#if defined(TARVIK_TSAN)
    core->tsanFiber = __tsan_create_fiber(0);
#endif
    // Room for every stack to come back, so that giving one back never allocates.
    idle.reserve(idle.size() + 1 + timerLoop_->lentStacks_);
    core_ = core.release();
  } else {
    core_ = idle.back();
    idle.pop_back();
  }
  ++timerLoop_->lentStacks_;
  core_->timer = timer;
  core_->fn = fn;
  core_->error = nullptr;
  core_->orphaned = false;
  error_ = nullptr;
  // The job's passes nest in the caller's as a handler's yields would, with a chain of
  // their own (the caller's passes may have ended when the job goes on).
  core_->depth = timerLoop_->depth_;
  core_->passes = nullptr;
  running_ = true;
  return SwitchIn();
}

bool Strand::SwitchIn() {
  // The job may free the strand: what is needed after the switch is kept here.
  FiberCore* const core = core_;
  TimerLoop& loop = *timerLoop_;
  Strand* const outer = current;
  current = this;
  const LoopContext mine = ExchangeLoopContext(loop, {core->depth, core->passes});
  ToStack(*core);
  const LoopContext theirs = ExchangeLoopContext(loop, mine);
  current = outer;
  if (core->done) {
    // The job has returned: the stack goes back to the loop.
    core->done = false;
    --loop.lentStacks_;
    loop.idleStacks_.push_back(core);
    if (core->orphaned) return false;  // and so has the strand
    core_ = nullptr;
    error_ = std::exchange(core->error, nullptr);
    running_ = false;
    const bool hostCall = std::exchange(hostCall_, false);
    if (!parked_.empty()) UnparkTimers();
    // A tick's or a posted event's failure reaches whoever switched in, as it would
    // have from the loop's own stack; a host's call takes its own (Run).
    std::exception_ptr failure = hostCall ? nullptr : std::exchange(error_, nullptr);
    JobDone();
    if (failure) std::rethrow_exception(failure);
    return true;
  }
  core->depth = theirs.depth;
  core->passes = theirs.passes;
  return true;
}

void Strand::JobDone() {
  if (waiters_.empty() && !spare_) return;  // the tick's way: no one to tell
  // Each waiter goes on at once; one may free this strand (its teardown), so the list
  // is taken first and the strand not touched after the last.
  std::vector<Strand*> waiters = std::move(waiters_);
  waiters_.clear();
  const bool spare = spare_;
  TimerLoop* const loop = timerLoop_;
  if (spare) {
    hostJob_ = nullptr;
    loop->spares_.push_back(this);
  }
  for (Strand* w : waiters) w->EndWait();
}

void Strand::RunSpare(TimerLoop& loop, std::function<void()>& fn) {
  if (loop.spares_.empty()) {
    loop.allSpares_.push_back(std::make_unique<Strand>(loop));
    loop.allSpares_.back()->spare_ = true;
    loop.spares_.push_back(loop.allSpares_.back().get());
  }
  Strand* const s = loop.spares_.back();
  loop.spares_.pop_back();
  s->hostJob_ = std::move(fn);
  s->StartJob(nullptr, &s->hostJob_);
  // Done at once: its failure is this caller's, as a posted event's is.
  if (!s->running_ && s->error_) std::rethrow_exception(std::exchange(s->error_, nullptr));
}

bool Strand::WaitForStrand(Strand& other) {
  for (const Strand* s = &other; s != nullptr; s = s->waitingFor_)
    if (s == this) return false;  // `other` waits, through others, for this one
  other.waiters_.push_back(this);
  waitingFor_ = &other;
  Suspend(WaitKind::Strand);
  return true;
}

void Strand::SwitchOut() { ToResumer(*core_); }

void Strand::Suspend(WaitKind kind) {
  waiting_ = true;
  waitKind_ = kind;
  timerLoop_->waiting_.push_back(this);
  if (direct_) {
    // On the loop's stack: the loop runs nested until the wait ends, everything in it on
    // stacks of their own (no control is current, and the loop knows one waits here).
    TimerLoop& loop = *timerLoop_;
    current = nullptr;
    ++loop.rootWaits_;
    loop.RunNestedWhile([this] { return !woken_; });
    --loop.rootWaits_;
    current = this;
    // Only now is the control free of its wait: a host's call that came between the
    // wait's end and here waited for it (it saw the control waiting).
    waiting_ = false;
    woken_ = false;
    UnparkTimers();
    return;
  }
  SwitchOut();
  // Whoever switched in again took the strand off the list. Its ticks that fell due
  // meanwhile may run in a yield of this handler from now on.
  UnparkTimers();
}

void Strand::WaitFor(Millis d) {
  if (d <= Millis(0)) return;
  constexpr auto kLongest = Millis(std::numeric_limits<int32_t>::max());
  wake_.SetInterval(static_cast<int32_t>(std::min(d, kLongest).count()));
  wake_.SetEnabled(true);
  Suspend(WaitKind::Deadline);
}

void Strand::WaitOutside(OutsideLane& lane, const std::function<void()>& work) {
  std::exception_ptr error;
  // The work and its error live on this stack, which waits until the lane has posted
  // its end; the post hands them back to the loop's thread.
  lane.Run([this, &work, &error] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    loop_.Post([this] { EndWait(); });
  });
  Suspend(WaitKind::Lane);
  if (error) std::rethrow_exception(error);
}

void Strand::EndWait() {
  if (!waiting_ || woken_) return;
  std::vector<Strand*>& list = timerLoop_->waiting_;
  list.erase(std::find(list.begin(), list.end(), this));
  if (waitKind_ == WaitKind::Deadline) wake_.SetEnabled(false);
  waitingFor_ = nullptr;
  if (direct_) {
    woken_ = true;  // its nested run sees the end
    return;
  }
  waiting_ = false;
  SwitchIn();
}

}  // namespace tarvik
