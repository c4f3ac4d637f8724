// The loop on Qt's timers in short real-time runs. Timings are checked only with margins
// far wider than any scheduling delay; the accuracy itself is measured in the bench.
#include "tarvik/qt/qt_event_loop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::qt {
namespace {

using namespace std::chrono_literals;

// The times this thread has given up the processor of its own accord: each wait, sleep or
// blocking lock.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Notes, as Qt delivers any event on this thread, the voluntary switches so far.
class DeliveryWatch : public QObject {
 public:
  DeliveryWatch() { QCoreApplication::instance()->installEventFilter(this); }
  ~DeliveryWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent*) override {
    switchesAtDelivery = VoluntarySwitches();
    return false;
  }
  long switchesAtDelivery = -1;
};

class QtEventLoopTest : public ::testing::Test {
 protected:
  void Note(const std::string& what) { log_.push_back(what); }
  std::string Joined() const {
    std::string out;
    for (const std::string& e : log_) out += (out.empty() ? "" : " ") + e;
    return out;
  }

  QtEventLoop loop_;
  std::vector<std::string> log_;
};

TEST_F(QtEventLoopTest, SwitchingOnARunningTimerKeepsItsPeriodAndOnlyOffToOnStartsOne) {
  std::vector<Millis> kept, restarted;
  Timer a(loop_, "a", 600, [&] { kept.push_back(loop_.Now()); });
  Timer b(loop_, "b", 600, [&] { restarted.push_back(loop_.Now()); });
  Timer at300(loop_, "at300", 300, [&] {
    at300.SetEnabled(false);
    a.SetEnabled(true);  // already on: its tick stays at 600
    b.SetEnabled(false);
    b.SetEnabled(true);  // off and on: its tick moves to 900
  });
  a.SetEnabled(true);
  b.SetEnabled(true);
  at300.SetEnabled(true);
  loop_.RunFor(1000ms);

  ASSERT_EQ(kept.size(), 1u);
  EXPECT_GE(kept[0], 600ms);
  EXPECT_LT(kept[0], 850ms);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_GE(restarted[0], 900ms);
  EXPECT_EQ(loop_.ActiveTimers(), 2u);
}

TEST_F(QtEventLoopTest, AYieldRunsPostedEventsAndDueTimersAndAHandlerMayDestroyItsTimer) {
  std::unique_ptr<Timer> slow;
  Timer fast(loop_, "fast", 200, [&] {
    Note("fast");
    fast.SetEnabled(false);
  });
  // The handler outlasts the fast timer's deadline, then yields: the fast tick and the
  // event it posted run inside the yield. At its end it destroys its own timer.
  slow = std::make_unique<Timer>(loop_, "slow", 100, [&] {
    Note("slow<");
    slow->SetEnabled(false);  // as the control's handlers do, or it would tick inside
    loop_.Consume(150ms);
    loop_.Post([&] { Note("posted"); });
    loop_.ProcessPendingEvents();
    Note(">slow");
    slow.reset();
    loop_.Stop();
  });
  std::thread other([&] { loop_.Post([&] { Note("from-thread"); }); });
  other.join();
  slow->SetEnabled(true);
  fast.SetEnabled(true);
  loop_.RunFor(2000ms);

  EXPECT_EQ(Joined(), "from-thread slow< posted fast >slow");
  EXPECT_EQ(slow, nullptr);
  EXPECT_LT(loop_.Now(), 1000ms);  // stopped from the handler, not by the end of the run
  EXPECT_EQ(loop_.ActiveTimers(), 0u);
}

TEST_F(QtEventLoopTest, AStopReachesNestedYieldsWherePostedEventsStillRun) {
  std::vector<std::unique_ptr<Timer>> timers;
  for (const char* name : {"a", "b", "c"}) {
    timers.push_back(std::make_unique<Timer>(loop_, name, 50, [&, name = std::string(name)] {
      Note(name);
      if (name == "b") {
        loop_.Stop();
        loop_.Post([&] { Note("posted"); });
      }
      loop_.ProcessPendingEvents();
      Note(name + "-end");
    }));
    timers.back()->SetEnabled(true);
  }
  loop_.RunFor(2000ms);
  EXPECT_EQ(Joined(), "a b posted b-end a-end");
  EXPECT_LT(loop_.Now(), 1000ms);  // the stop ended the run
  EXPECT_FALSE(loop_.Stopping());
}

TEST_F(QtEventLoopTest, NestedYieldsFireTimersOnlyUpToTheDepthBound) {
  constexpr int kCount = 3 * TimerLoop::kMaxTimerDepth;
  int depth = 0, deepest = 0;
  std::vector<int> fired;
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < kCount; ++i) {
    timers.push_back(std::make_unique<Timer>(loop_, "t", 50, [&, i] {
      timers[i]->SetEnabled(false);
      fired.push_back(i);
      deepest = std::max(deepest, ++depth);
      loop_.ProcessPendingEvents();
      --depth;
      if (fired.size() == kCount) loop_.Stop();
    }));
    timers.back()->SetEnabled(true);
  }
  loop_.RunFor(2000ms);
  std::vector<int> inOrder(kCount);
  for (int i = 0; i < kCount; ++i) inOrder[i] = i;
  EXPECT_EQ(fired, inOrder);
  EXPECT_EQ(deepest, TimerLoop::kMaxTimerDepth);
}

TEST_F(QtEventLoopTest, ATimerWithoutAPositiveIntervalTicksOnlyOnceItGetsOne) {
  int ticks = 0;
  Timer zero(loop_, "zero", 0, [&] {
    ++ticks;
    loop_.Stop();
  });
  zero.SetEnabled(true);
  loop_.RunFor(50ms);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(loop_.ActiveTimers(), 1u);

  // Given one while the loop waits, from a queued call rather than from a timer's
  // handler, it is due at once (its deadline was set with interval 0) and fires without
  // waiting for another timer to wake the loop.
  loop_.Post([&] { zero.SetInterval(100); });
  const Millis given = loop_.Now();
  loop_.RunFor(5000ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_LT(loop_.Now() - given, 2500ms);
}

TEST_F(QtEventLoopTest, ATickRunsInTheEventThatWokeTheLoopWithNothingSleptOutBefore) {
  // The thread waits for a deadline only in Qt's own wait for events: from the delivery
  // of the event that wakes the loop to the tick it brings, it never gives up the
  // processor, so that whatever Qt has to do (a paint, a click, a queued call) is never
  // kept waiting by the loop. The deadlines lie apart, each tick woken on its own.
  DeliveryWatch watch;
  int ticks = 0, afterASwitch = 0;
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < 10; ++i) {
    timers.push_back(std::make_unique<Timer>(loop_, "t", 20 + 7 * i, [&] {
      ++ticks;
      if (watch.switchesAtDelivery < 0 || VoluntarySwitches() != watch.switchesAtDelivery)
        ++afterASwitch;
    }));
    timers.back()->SetEnabled(true);
  }
  loop_.RunFor(500ms);
  EXPECT_GT(ticks, 50);
  EXPECT_EQ(afterASwitch, 0);
}

}  // namespace
}  // namespace tarvik::qt
