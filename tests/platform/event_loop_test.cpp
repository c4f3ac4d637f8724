#include "tarvik/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvik {
namespace {

using namespace std::chrono_literals;

// A virtual loop with a log of "what@when" entries, so that a timeline reads as text.
class VirtualLoopTest : public ::testing::Test {
 protected:
  void Note(const std::string& what) {
    log_.push_back(what + "@" + std::to_string(loop_.Now().count()));
  }
  std::unique_ptr<Timer> MakeTimer(const std::string& name, int32_t interval,
                                   std::function<void()> extra = {}) {
    return std::make_unique<Timer>(loop_, name, interval, [this, name, extra] {
      Note(name);
      if (extra) extra();
    });
  }
  std::string Log() const {
    std::string out;
    for (const std::string& e : log_) out += (out.empty() ? "" : " ") + e;
    return out;
  }

  VirtualLoop loop_;
  std::vector<std::string> log_;
};

TEST_F(VirtualLoopTest, OnlyOffToOnStartsAPeriod) {
  auto a = MakeTimer("a", 1000);
  a->SetEnabled(true);
  loop_.RunFor(500ms);
  a->SetEnabled(true);  // already running: keeps its deadline at 1000
  loop_.RunFor(1600ms);
  EXPECT_EQ(Log(), "a@1000 a@2000");

  a->SetEnabled(false);
  a->SetEnabled(true);  // off and on at 2100: a new period
  loop_.RunFor(1500ms);
  EXPECT_EQ(Log(), "a@1000 a@2000 a@3100");

  a->SetInterval(300);  // the running period still ends at 4100
  loop_.RunFor(900ms);
  EXPECT_EQ(Log(), "a@1000 a@2000 a@3100 a@4100 a@4400");
  EXPECT_EQ(loop_.Now(), 4500ms);
}

TEST_F(VirtualLoopTest, EqualDeadlinesFireInTheOrderTheTimersWereSwitchedOn) {
  auto early = MakeTimer("early", 200);
  auto late = MakeTimer("late", 100);
  auto second = MakeTimer("second", 300);
  auto first = MakeTimer("first", 300);
  early->SetEnabled(true);
  first->SetEnabled(true);
  second->SetEnabled(true);
  loop_.RunFor(100ms);
  late->SetEnabled(true);  // due at 200 like `early`, but switched on later
  loop_.RunFor(200ms);
  // Re-armed timers keep their switch-on order: `late` follows the other two at 300.
  EXPECT_EQ(Log(), "early@200 late@200 first@300 second@300 late@300");
}

TEST_F(VirtualLoopTest, ARearmedTimerGoesBeforeOneOfItsIntervalSwitchedOnAfterIt) {
  std::unique_ptr<Timer> y = MakeTimer("y", 100);
  // `w` switches `y` on at 100, before `x` (switched on after `w`) fires there: both are
  // then due at 200 with the same interval, and `x`, switched on first, fires first.
  auto w = MakeTimer("w", 50, [&] {
    if (loop_.Now() == 100ms) y->SetEnabled(true);
  });
  auto x = MakeTimer("x", 100);
  w->SetEnabled(true);
  x->SetEnabled(true);
  loop_.RunFor(200ms);
  EXPECT_EQ(Log(), "w@50 w@100 x@100 w@150 w@200 x@200 y@200");
}

TEST_F(VirtualLoopTest, ARunningTimerGivenAnIntervalAtLastTicksFromItsOldDeadline) {
  auto a = MakeTimer("a", 0);
  auto b = MakeTimer("b", 1000);
  a->SetEnabled(true);  // never ticks, but is due from 0 on
  b->SetEnabled(true);
  loop_.RunFor(500ms);
  a->SetInterval(100);
  loop_.RunFor(700ms);
  EXPECT_EQ(Log(), "a@500 a@600 a@700 a@800 a@900 a@1000 b@1000 a@1100 a@1200");
  a->SetInterval(0);  // ticks no more, and holds up no other
  loop_.RunFor(1000ms);
  EXPECT_EQ(Log(), "a@500 a@600 a@700 a@800 a@900 a@1000 b@1000 a@1100 a@1200 b@2000");
}

TEST_F(VirtualLoopTest, AHandlerThatRestartsItsTimerStartsThePeriodAtItsEnd) {
  // The control's handlers switch their timer off on entry and on again at the end, with
  // outside calls in between that take time.
  std::unique_ptr<Timer> t;
  t = MakeTimer("t", 1000, [&] {
    t->SetEnabled(false);
    loop_.Consume(300ms);
    t->SetEnabled(true);
  });
  t->SetEnabled(true);
  loop_.RunFor(3000ms);
  EXPECT_EQ(Log(), "t@1000 t@2300");
}

TEST_F(VirtualLoopTest, LateTicksAreNotCaughtUpInABurst) {
  bool slow = true;
  auto a = MakeTimer("a", 100, [&] {
    if (slow) loop_.Consume(350ms);
    slow = false;
  });
  auto b = MakeTimer("b", 200);
  a->SetEnabled(true);
  b->SetEnabled(true);
  loop_.RunFor(600ms);
  // `a` re-arms at 200 (fired at 100), `b` was due at 200: both fire once, late, in
  // deadline and switch-on order, and go on from 450.
  EXPECT_EQ(Log(), "a@100 a@450 b@450 a@550");
  EXPECT_EQ(loop_.Now(), 600ms);
}

TEST_F(VirtualLoopTest, AHandlerSlowerThanItsIntervalDoesNotHoldTheRunForever) {
  auto slow = MakeTimer("slow", 1000, [&] { loop_.Consume(3000ms); });
  slow->SetEnabled(true);
  loop_.RunFor(10000ms);
  // Each tick is late by the one before; the last one overran the end of the run.
  EXPECT_EQ(Log(), "slow@1000 slow@4000 slow@7000 slow@10000");
  EXPECT_EQ(loop_.Now(), 13000ms);
}

TEST_F(VirtualLoopTest, AYieldInsideAHandlerRunsEventsAndOtherTimers) {
  std::unique_ptr<Timer> outer;
  outer = MakeTimer("outer-begin", 100, [&] {
    loop_.Post([&] { Note("event"); });
    loop_.ProcessPendingEvents();
    Note("outer-end");
    outer->SetEnabled(false);
  });
  auto other = MakeTimer("other", 100);
  outer->SetEnabled(true);
  other->SetEnabled(true);
  loop_.RunFor(150ms);
  // `other` fired inside the yield and so not again after it; `outer` did not re-enter.
  EXPECT_EQ(Log(), "outer-begin@100 event@100 other@100 outer-end@100");
}

TEST_F(VirtualLoopTest, HandlersMaySwitchOffOrDestroyTimersDueInTheSamePass) {
  std::unique_ptr<Timer> self, destroyed, switchedOff;
  std::string survivor = "captured text";
  self = MakeTimer("self", 100, [&, copy = survivor] {
    self.reset();                    // destroys the running timer, handler included in the timer
    destroyed.reset();               // due in this pass
    switchedOff->SetEnabled(false);  // due in this pass too
    Note(copy);                      // the handler's own captures are still alive
  });
  destroyed = MakeTimer("destroyed", 100);
  switchedOff = MakeTimer("switchedOff", 100);
  self->SetEnabled(true);
  destroyed->SetEnabled(true);
  switchedOff->SetEnabled(true);
  EXPECT_EQ(loop_.ActiveTimers(), 3u);
  loop_.RunFor(300ms);
  EXPECT_EQ(Log(), "self@100 captured text@100");
  EXPECT_EQ(loop_.ActiveTimers(), 0u);
}

TEST_F(VirtualLoopTest, AHandlerMayDestroyTheObjectOwningItsTimer) {
  // As its last act, with the handler shared or kept in the timer itself.
  struct Owner {
    Owner(VirtualLoop& loop, std::unique_ptr<Owner>& slot, int& ticks, bool inPlace) {
      auto handler = [&slot, &ticks] {
        ++ticks;
        slot.reset();
      };
      timer = inPlace ? std::make_unique<Timer>(loop, "owned", 100, handler, Timer::KeptInPlace{})
                      : std::make_unique<Timer>(loop, "owned", 100, handler);
      timer->SetEnabled(true);
    }
    std::unique_ptr<Timer> timer;
  };
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "kept in place" : "shared");
    int ticks = 0;
    std::unique_ptr<Owner> owner;
    owner = std::make_unique<Owner>(loop_, owner, ticks, inPlace);
    loop_.RunFor(500ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(loop_.ActiveTimers(), 0u);
  }
}

TEST(TimerLoopTest, ASwitchOnThatTheLoopRefusesLeavesTheTimerOffAndOutOfTheQueue) {
  // A loop whose own scheduling fails (as Qt's timers may, out of memory).
  struct Refusing : VirtualLoop {
   protected:
    void TimersChanged() override { throw std::runtime_error("no timer to be had"); }
  };
  Refusing loop;
  int ticks = 0;
  {
    Timer t(loop, "t", 100, [&] { ++ticks; });
    EXPECT_THROW(t.SetEnabled(true), std::runtime_error);
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(loop.ActiveTimers(), 0u);
  }
  loop.RunFor(500ms);  // the timer is gone; nothing may fire it
  EXPECT_EQ(ticks, 0);
}

TEST_F(VirtualLoopTest, AYieldRunsTheEventsQueuedAtItsEntryOnceInOrder) {
  loop_.Post([&] {
    Note("a-begin");
    loop_.ProcessPendingEvents();  // runs b, which was queued before it
    Note("a-end");
    loop_.Post([&] { Note("c"); });
  });
  loop_.Post([&] { Note("b"); });
  loop_.ProcessPendingEvents();
  EXPECT_EQ(Log(), "a-begin@0 b@0 a-end@0");  // c came after the yield began
  loop_.ProcessPendingEvents();
  EXPECT_EQ(Log(), "a-begin@0 b@0 a-end@0 c@0");
}

TEST_F(VirtualLoopTest, AStopReachesNestedYieldsWherePostedEventsStillRun) {
  // Three timers due at once, each yielding, as the controls' attempts do; the second
  // asks for the stop from inside the first one's yield.
  std::vector<std::unique_ptr<Timer>> timers;
  bool stopped = false;
  for (const char* name : {"a", "b", "c"}) {
    timers.push_back(MakeTimer(name, 100, [&, name = std::string(name)] {
      if (name == "b" && !stopped) {
        stopped = true;
        loop_.Stop();
        loop_.Post([&] { Note("teardown"); });
      }
      loop_.ProcessPendingEvents();
      Note(name + "-end");
    }));
    timers.back()->SetEnabled(true);
  }
  loop_.RunFor(1000ms);
  EXPECT_EQ(Log(), "a@100 b@100 teardown@100 b-end@100 a-end@100");
  EXPECT_EQ(loop_.Now(), 100ms);  // the run ended where the stop found it
  EXPECT_FALSE(loop_.Stopping());

  log_.clear();
  loop_.RunFor(150ms);  // a stop ends one run: c is late but fires, then all go on
  EXPECT_EQ(Log(), "c@100 c-end@100 a@200 b@200 c@200 c-end@200 b-end@200 a-end@200");
}

TEST_F(VirtualLoopTest, AStopBeforeTheRunEndsItAtOnce) {
  auto a = MakeTimer("a", 100);
  a->SetEnabled(true);
  loop_.Stop();
  loop_.ProcessPendingEvents();  // a yield outside the run: no timer either
  loop_.RunFor(1000ms);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(loop_.Now(), 0ms);
  loop_.RunFor(100ms);
  EXPECT_EQ(Log(), "a@100");
}

// Many timers due at once, each yielding inside the one before: the nesting stops at
// the depth bound and the rest fire, still once each and in queue order, from the
// deepest level that may fire them. Below the bound everything nests as before.
TEST_F(VirtualLoopTest, NestedYieldsFireTimersOnlyUpToTheDepthBound) {
  for (int count : {10, TimerLoop::kMaxTimerDepth, 500}) {
    SCOPED_TRACE(count);
    VirtualLoop loop;
    int depth = 0, deepest = 0;
    std::vector<int> fired;
    int postedInOwnYield = 0;
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < count; ++i) {
      timers.push_back(std::make_unique<Timer>(loop, "t", 1000, [&, i] {
        fired.push_back(i);
        deepest = std::max(deepest, ++depth);
        // Posted work runs in every yield, however deep.
        loop.Post([&, mine = depth] { postedInOwnYield += depth == mine; });
        loop.ProcessPendingEvents();
        --depth;
      }));
      timers.back()->SetEnabled(true);
    }
    loop.RunFor(1500ms);
    std::vector<int> inOrder(count);
    for (int i = 0; i < count; ++i) inOrder[i] = i;
    EXPECT_EQ(fired, inOrder);
    EXPECT_EQ(deepest, std::min(count, TimerLoop::kMaxTimerDepth));
    EXPECT_EQ(postedInOwnYield, count);
  }
}

TEST_F(VirtualLoopTest, RunningAdvancesTheClockToEachDeadlineAndToTheEnd) {
  auto a = MakeTimer("a", 250, [&] { loop_.Post([&] { Note("posted"); }); });
  a->SetEnabled(true);
  loop_.RunUntil(600ms);
  EXPECT_EQ(Log(), "a@250 posted@250 a@500 posted@500");
  EXPECT_EQ(loop_.Now(), 600ms);

  loop_.RunUntil(400ms);  // in the past: nothing happens
  EXPECT_EQ(loop_.Now(), 600ms);

  loop_.Consume(1000ms);  // an outside call outside any handler: a is late
  EXPECT_EQ(loop_.Now(), 1600ms);
  loop_.RunFor(100ms);
  EXPECT_EQ(Log(), "a@250 posted@250 a@500 posted@500 a@1600 posted@1600");
  EXPECT_EQ(loop_.Now(), 1700ms);
}

TEST_F(VirtualLoopTest, TimeOfDayComesFromTheVirtualClockAndWrapsAtMidnight) {
  EXPECT_EQ(TimeText(loop_.TimeOfDay()), "08:00:00");
  loop_.RunFor(1999ms);
  EXPECT_EQ(TimeText(loop_.TimeOfDay()), "08:00:01");
  loop_.SetTimeOfDay(23h + 59min + 59s);
  loop_.Consume(2500ms);
  EXPECT_EQ(loop_.TimeOfDay(), 1500ms);
  EXPECT_EQ(TimeText(loop_.TimeOfDay()), "00:00:01");

  VirtualLoop beforeMidnight(23h + 59min);
  beforeMidnight.RunFor(61s);
  EXPECT_EQ(TimeText(beforeMidnight.TimeOfDay()), "00:00:01");
}

TEST(RealTimeLoopTest, RunsTimersAndStopsOnAnEventPostedFromAnotherThread) {
  RealTimeLoop loop;
  int ticks = 0;
  Timer t(loop, "t", 10, [&] { ++ticks; });
  t.SetEnabled(true);
  loop.RunFor(50ms);
  EXPECT_GE(ticks, 1);
  EXPECT_GE(loop.Now(), 50ms);

  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    loop.Post([&] {
      ran = true;
      loop.Stop();
    });
  });
  const Millis before = loop.Now();
  loop.RunFor(std::chrono::minutes(5));
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(loop.Now() - before, std::chrono::minutes(5));
  EXPECT_LT(loop.TimeOfDay(), std::chrono::hours(24));
}

TEST(TimeText, TwoDigitsEachOnTheTwentyFourHourClock) {
  const struct {
    Millis tod;
    const char* text;
  } rows[] = {
      {0ms, "00:00:00"},
      {9h + 5min + 7s + 999ms, "09:05:07"},
      {10h + 59min + 30s, "10:59:30"},
      {23h + 59min + 59s + 999ms, "23:59:59"},
      {24h + 1s, "00:00:01"},
      {-1s, "23:59:59"},
  };
  for (const auto& r : rows) EXPECT_EQ(TimeText(r.tod), r.text) << r.tod.count();
}

}  // namespace
}  // namespace tarvik
