// The real-time loop wakes once for deadlines that lie close together, and groups of
// timers due near each other come to share their wake-up; a timer still never fires
// before its deadline, whatever its interval and whenever it was switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/event_loop.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

TEST(RealTimeLoopTest, NoTimerFiresBeforeItsDeadlineWhenWakeUpsAreShared) {
  RealTimeLoop loop;
  struct Tick {
    std::string timer;
    Millis due, fired;
  };
  std::vector<Tick> ticks;
  // Each timer starts its next period itself, reading the clock just before: the period
  // ends no earlier than that reading plus the interval. The intervals are spread over
  // the loop's steps and between them, so that deadlines fall on and off the steps.
  struct Restarting {
    std::unique_ptr<Timer> timer;
    Millis due{0};
  };
  const int32_t intervals[] = {1, 3, 7, 10, 11, 13, 17, 25, 29, 40, 50, 97};
  std::vector<Restarting> timers(std::size(intervals));
  for (std::size_t i = 0; i < timers.size(); ++i) {
    Restarting& r = timers[i];
    const std::string name = "t" + std::to_string(intervals[i]);
    r.timer = std::make_unique<Timer>(loop, name, intervals[i], [&loop, &ticks, &r, name] {
      ticks.push_back({name, r.due, loop.Now()});
      r.timer->SetEnabled(false);
      r.due = loop.Now() + Millis(r.timer->Interval());
      r.timer->SetEnabled(true);
    });
  }
  // Switched on at odd moments: one after another from a handler of the loop, so that
  // their phases differ from the loop's steps.
  std::size_t next = 0;
  Timer starter(loop, "starter", 1, [&] {
    if (next == timers.size()) {
      starter.SetEnabled(false);
      return;
    }
    Restarting& r = timers[next++];
    r.due = loop.Now() + Millis(r.timer->Interval());
    r.timer->SetEnabled(true);
  });
  starter.SetEnabled(true);
  loop.RunFor(400ms);

  ASSERT_GE(ticks.size(), timers.size());
  for (const Tick& t : ticks) EXPECT_GE(t.fired, t.due) << t.timer << " due at " << t.due.count();
}

// Two groups of timers that restart themselves, the second due 40 ms after the first:
// the first closes in on the second until they fire in one wake-up, and from then on
// the group keeps its period instead of coming late at every tick.
TEST(RealTimeLoopTest, GroupsDueNearEachOtherComeToShareOneWakeUp) {
  RealTimeLoop loop;
  static constexpr int32_t kPeriod = 300;
  struct Restarting {
    std::unique_ptr<Timer> timer;
    Millis due{0}, fired{-1};
    std::vector<Millis> late;
  };
  std::vector<Restarting> timers(6);
  for (Restarting& r : timers) {
    r.timer = std::make_unique<Timer>(loop, "t", kPeriod, [&loop, &r] {
      r.fired = loop.Now();
      r.late.push_back(r.fired - r.due);
      r.timer->SetEnabled(false);
      r.due = loop.Now() + Millis(kPeriod);
      r.timer->SetEnabled(true);
    });
  }
  auto switchOn = [&](std::size_t from) {
    for (std::size_t i = from; i < from + 3; ++i) {
      timers[i].due = loop.Now() + Millis(kPeriod);
      timers[i].timer->SetEnabled(true);
    }
  };
  switchOn(0);
  Timer second(loop, "second", 40, [&] {
    second.SetEnabled(false);
    switchOn(3);
  });
  second.SetEnabled(true);

  // Merged: every timer has fired, all within one wake-up's few milliseconds.
  auto merged = [&] {
    const auto [low, high] = std::minmax_element(
        timers.begin(), timers.end(),
        [](const Restarting& a, const Restarting& b) { return a.fired < b.fired; });
    return low->fired >= Millis(0) && high->fired - low->fired <= 2ms;
  };
  // One run, which the first merged pass ends: any other end of a wait (a run's end)
  // fires what is due then, and would keep the groups apart.
  Timer watch(loop, "watch", kPeriod, [&] {
    if (merged()) loop.Stop();
  });
  watch.SetEnabled(true);
  loop.RunFor(10s);
  ASSERT_TRUE(merged()) << "the groups still wake the loop apart after 10 s";
  watch.SetEnabled(false);

  for (Restarting& r : timers) r.late.clear();
  loop.RunFor(Millis(4 * kPeriod + kPeriod / 2));
  std::vector<Millis> late;
  for (const Restarting& r : timers) {
    for (Millis l : r.late) {
      EXPECT_GE(l, 0ms);  // never early
      late.push_back(l);
    }
  }
  ASSERT_GE(late.size(), timers.size() * 3);
  std::nth_element(late.begin(), late.begin() + late.size() / 2, late.end());
  EXPECT_LT(late[late.size() / 2], 5ms) << "a group alone comes late at every tick";
}

// A group near one of another period can never come to share its wake-up: waking late
// for it would only stretch the earliest timer's period, at every period.
TEST(RealTimeLoopTest, TimersOfAnotherPeriodNearByLeaveAPeriodAsItIs) {
  RealTimeLoop loop;
  std::vector<Millis> fired;
  Timer slow(loop, "slow", 300, [&] { fired.push_back(loop.Now()); });
  Timer fast(loop, "fast", 40, [] {});
  slow.SetEnabled(true);
  fast.SetEnabled(true);
  loop.RunFor(Millis(8 * 300 + 150));
  ASSERT_GE(fired.size(), 6u);
  // The median period: with the fast timer's deadlines always within reach, a late
  // wake-up for it made most periods 309 ms; a busy machine makes a few long, not most.
  std::vector<Millis> periods;
  for (std::size_t i = 1; i < fired.size(); ++i) periods.push_back(fired[i] - fired[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  EXPECT_LT(periods[periods.size() / 2], 305ms) << "the slow timer's period stretched";
}

}  // namespace
}  // namespace tarvik
