// The real-time loop wakes once for deadlines that lie close together; a timer still
// never fires before its deadline, whatever its interval and whenever it was switched on.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvik
