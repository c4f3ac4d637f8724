// The loop on Qt's timers in short real-time runs. Timings are checked only with margins
// far wider than any scheduling delay; the accuracy itself is measured in the bench.
#include "tarvik/qt/qt_event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::qt {
namespace {

using namespace std::chrono_literals;

class QtEventLoopTest : public ::testing::Test {
 protected:
  void note(const std::string& what) { log.push_back(what); }
  std::string joined() const {
    std::string out;
    for (const std::string& e : log) out += (out.empty() ? "" : " ") + e;
    return out;
  }

  QtEventLoop loop;
  std::vector<std::string> log;
};

TEST_F(QtEventLoopTest, SwitchingOnARunningTimerKeepsItsPeriodAndOnlyOffToOnStartsOne) {
  std::vector<Millis> kept, restarted;
  Timer a(loop, "a", 600, [&] { kept.push_back(loop.now()); });
  Timer b(loop, "b", 600, [&] { restarted.push_back(loop.now()); });
  Timer at300(loop, "at300", 300, [&] {
    at300.setEnabled(false);
    a.setEnabled(true);  // already on: its tick stays at 600
    b.setEnabled(false);
    b.setEnabled(true);  // off and on: its tick moves to 900
  });
  a.setEnabled(true);
  b.setEnabled(true);
  at300.setEnabled(true);
  loop.runFor(1000ms);

  ASSERT_EQ(kept.size(), 1u);
  EXPECT_GE(kept[0], 600ms);
  EXPECT_LT(kept[0], 850ms);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_GE(restarted[0], 900ms);
  EXPECT_EQ(loop.activeTimers(), 2u);
}

TEST_F(QtEventLoopTest, AYieldRunsPostedEventsAndDueTimersAndAHandlerMayDestroyItsTimer) {
  std::unique_ptr<Timer> slow;
  Timer fast(loop, "fast", 200, [&] {
    note("fast");
    fast.setEnabled(false);
  });
  // The handler outlasts the fast timer's deadline, then yields: the fast tick and the
  // event it posted run inside the yield. At its end it destroys its own timer.
  slow = std::make_unique<Timer>(loop, "slow", 100, [&] {
    note("slow<");
    slow->setEnabled(false);  // as the control's handlers do, or it would tick inside
    loop.consume(150ms);
    loop.post([&] { note("posted"); });
    loop.processPendingEvents();
    note(">slow");
    slow.reset();
    loop.stop();
  });
  std::thread other([&] { loop.post([&] { note("from-thread"); }); });
  other.join();
  slow->setEnabled(true);
  fast.setEnabled(true);
  loop.runFor(2000ms);

  EXPECT_EQ(joined(), "from-thread slow< posted fast >slow");
  EXPECT_EQ(slow, nullptr);
  EXPECT_LT(loop.now(), 1000ms);  // stopped from the handler, not by the end of the run
  EXPECT_EQ(loop.activeTimers(), 0u);
}

TEST_F(QtEventLoopTest, AStopReachesNestedYieldsWherePostedEventsStillRun) {
  std::vector<std::unique_ptr<Timer>> timers;
  for (const char* name : {"a", "b", "c"}) {
    timers.push_back(std::make_unique<Timer>(loop, name, 50, [&, name = std::string(name)] {
      note(name);
      if (name == "b") {
        loop.stop();
        loop.post([&] { note("posted"); });
      }
      loop.processPendingEvents();
      note(name + "-end");
    }));
    timers.back()->setEnabled(true);
  }
  loop.runFor(2000ms);
  EXPECT_EQ(joined(), "a b posted b-end a-end");
  EXPECT_LT(loop.now(), 1000ms);  // the stop ended the run
  EXPECT_FALSE(loop.stopping());
}

TEST_F(QtEventLoopTest, NestedYieldsFireTimersOnlyUpToTheDepthBound) {
  constexpr int kCount = 3 * TimerLoop::kMaxTimerDepth;
  int depth = 0, deepest = 0;
  std::vector<int> fired;
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < kCount; ++i) {
    timers.push_back(std::make_unique<Timer>(loop, "t", 50, [&, i] {
      timers[i]->setEnabled(false);
      fired.push_back(i);
      deepest = std::max(deepest, ++depth);
      loop.processPendingEvents();
      --depth;
      if (fired.size() == kCount) loop.stop();
    }));
    timers.back()->setEnabled(true);
  }
  loop.runFor(2000ms);
  std::vector<int> inOrder(kCount);
  for (int i = 0; i < kCount; ++i) inOrder[i] = i;
  EXPECT_EQ(fired, inOrder);
  EXPECT_EQ(deepest, TimerLoop::kMaxTimerDepth);
}

TEST_F(QtEventLoopTest, ATimerWithoutAPositiveIntervalTicksOnlyOnceItGetsOne) {
  int ticks = 0;
  Timer zero(loop, "zero", 0, [&] {
    ++ticks;
    loop.stop();
  });
  zero.setEnabled(true);
  loop.runFor(50ms);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(loop.activeTimers(), 1u);

  // Given one while the loop waits, from a queued call rather than from a timer's
  // handler, it is due at once (its deadline was set with interval 0) and fires without
  // waiting for another timer to wake the loop.
  loop.post([&] { zero.setInterval(100); });
  const Millis given = loop.now();
  loop.runFor(5000ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_LT(loop.now() - given, 2500ms);
}

}  // namespace
}  // namespace tarvik::qt
