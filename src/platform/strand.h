// A control as the loop sees it: its handlers run one at a time on a stack of its own,
// so that an outside call of one control that waits for its unit (a hung device, a slow
// gateway) suspends that control alone while the loop runs the others. Within the
// control nothing changes: a handler's steps run in order, an outside call lasts until
// the device answers or gives up, and while it waits no other handler of the control
// runs; its ticks that fall due meanwhile wait and fire when it is free again, late, as
// they would behind a blocking call. A host's call to a control that waits runs the loop
// until the control is free, then goes in.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "tarvik/event_loop.h"

namespace tarvik {

struct FiberCore;

class Strand {
 public:
  // On a loop of the library's own (a TimerLoop) the control gets its stack; on any
  // other loop the strand is a pass-through and outside calls block as that loop's do.
  explicit Strand(EventLoop& loop);
  // From within its own handler too (a control freed as its handler's last act): the
  // stack then goes once that handler has returned.
  ~Strand();
  Strand(const Strand&) = delete;
  Strand& operator=(const Strand&) = delete;

  // A host's call into the control (Init, a property, a click, the teardown): runs `fn`
  // as the control and returns when it has returned. Runs it at once when the control's
  // handler is already on the way in (a yield of it led here); when the control waits
  // for an outside call, the loop runs until it is free.
  void Run(const std::function<void()>& fn);

  // The strand whose handler runs now on this thread, if any.
  static Strand* Current() noexcept;
  // Whether an outside call must block in place here (a call taken inside its own
  // control's yield, see Run).
  static bool OutsideCallsBlock() noexcept;
  // Lets go of the loop's idle stacks (its destruction).
  static void ReleaseStacks(TimerLoop& loop);
  // Runs a posted event as the job of a spare strand of `loop` (TimerLoop::RunPosted).
  static void RunSpare(TimerLoop& loop, std::function<void()>& fn);
  // The job itself, on the control's stack (the stack's own function calls it).
  static void RunJob(FiberCore& core);
  // Whether the control waits for an outside call.
  bool Waiting() const noexcept { return waiting_; }

  // What the loop calls for the control a tick or two before one of its timers fires,
  // while the ticks before it run, so that the memory its tick reads is on its way into
  // the cache by then (see TimerQueue::WarmNext): `ahead` 2 asks for the control's own
  // lines, 1 for what they point to, which the call may read, as they were asked for a
  // tick before. It only prefetches: it changes nothing, allocates nothing and does not
  // throw. Null (the default): nothing is warmed.
  using WarmHook = void (*)(const void* control, int ahead) noexcept;
  void SetWarmHook(WarmHook hook, const void* control) noexcept {
    warmHook_ = hook;
    warmControl_ = control;
  }

 private:
  friend class TimerLoop;
  friend class TimerQueue;
  // What a wait ends with: its deadline, its lane's answer, another strand's job.
  enum class WaitKind : uint8_t { Deadline, Lane, Strand };

  // The loop fires `t`, a timer of this control that is free: idle, or this is its own
  // stack (a yield of it). Otherwise its timers wait (parked_).
  void FireTimer(Timer& t);
  // The tick's own way: the handler runs on the loop's stack, which holds no other
  // control's handler. Should it wait, the loop runs nested until the wait ends, and
  // whatever runs meanwhile goes onto stacks of its own, so that nothing holds it.
  void RunDirect(Timer* t, const std::function<void()>* fn);
  // Whether a job may run on the loop's stack now (see RunDirect).
  bool DirectNow() const noexcept;
  // The outside calls of a handler on its own stack.
  void WaitFor(Millis d);
  void WaitOutside(OutsideLane& lane, const std::function<void()>& work);
  // Waits, on its own stack, until `other` is free: a host's call from a job of this
  // strand found `other` busy elsewhere.
  // False, without waiting, when `other` waits (through others) for this strand.
  bool WaitForStrand(Strand& other);
  // The job is done: the strands that waited for this one go on.
  void JobDone();
  // The loop's side of a wait that ended (its deadline came, its lane answered, a stop
  // cut it short): the handler goes on from where it waited.
  void EndWait();
  // Starts a job on the control's stack: the timer's handler, or `fn`. Back when the
  // job has returned or waits. Returns false when the job freed the strand (do not
  // touch it then).
  bool StartJob(Timer* timer, const std::function<void()>* fn);

  // Onto the control's stack, to start or go on with its job; the same return.
  bool SwitchIn();
  // Off the control's stack, back to whoever switched in, while it waits.
  void SwitchOut();
  void Suspend(WaitKind kind);
  // The timers that fell due while the control was not free go back to the loop's
  // queue, in the order they fell due.
  void UnparkTimers();
  // What the loop keeps per stack: the depth of nested passes and the chain of the
  // passes' posted-event counts. Each stack has its own; a switch exchanges them.
  struct LoopContext {
    int depth = 0;
    void* passes = nullptr;
  };
  static LoopContext ExchangeLoopContext(TimerLoop& loop, LoopContext next) noexcept;

  // The loop reads the hook as it reads running_: both lie in the strand's first line.
  void Warm(int ahead) const noexcept {
    if (warmHook_ != nullptr) warmHook_(warmControl_, ahead);
  }

  EventLoop& loop_;
  TimerLoop* timerLoop_;  // null: a pass-through
  WarmHook warmHook_ = nullptr;
  const void* warmControl_ = nullptr;
  FiberCore* core_ = nullptr;  // the stack lent for the job under way, if any
  std::exception_ptr error_;   // what the last host's call threw
  bool running_ = false;       // a job of the control is under way (maybe waiting)
  bool waiting_ = false;
  bool direct_ = false;        // the job runs on the loop's stack (RunDirect)
  bool woken_ = false;         // a wait on the loop's stack has ended (see Suspend)
  bool hostCall_ = false;      // the job on the lent stack is a host's call (Run)
  Strand* waitingFor_ = nullptr;  // the strand this one waits for (WaitKind::Strand)
  bool* freed_ = nullptr;      // set when the strand goes during a direct job
  WaitKind waitKind_ = WaitKind::Deadline;
  Timer wake_;  // a Consume's end
  std::vector<uint32_t> parked_;  // the loop's queue places of timers that wait for it
  std::vector<Strand*> waiters_;  // strands that wait until this one is free
  // A strand of no control, which runs one host event that came inside a control's
  // yield (TimerLoop::RunPosted), so that a wait in it holds no control; it goes back
  // to the loop's spares when its job is done.
  bool spare_ = false;
  std::function<void()> hostJob_;
  // False once the strand is gone: a host's call whose job waited and then freed the
  // control looks here, not at the strand.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvik
