// Controls on one loop whose units differ: one hangs (every call runs its whole 3 s
// timeout), the other answers. The one that waits for its unit holds no other control:
// the healthy control ticks at its times, a host's call to the waiting control lasts
// until its call has given up while the others go on, and a stop ends the wait at once.
#include <gmock/gmock.h>

#include <chrono>
#include <vector>

#include "support/control_fixture.h"
#include "support/scratch_module.h"
#include "tarvik/control_site.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

// When a control's ticks (Timer500) begin, on its loop's clock.
class TickTimes : public SurfaceObserver {
 public:
  explicit TickTimes(EventLoop& loop) : loop_(loop) {}
  void EventStarted(std::string_view element) override {
    if (element == "Timer500") {
      ticks.push_back(loop_.Now());
      if (onTick) onTick();
    }
  }
  // The longest time between two ticks, from the first on.
  Millis LongestGap() const {
    Millis longest{0};
    for (std::size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
    return longest;
  }
  std::vector<Millis> ticks;
  std::function<void()> onTick;

 private:
  EventLoop& loop_;
};

template <class Loop>
struct TwoUnits {
  TwoUnits() {
    hung->Init(1, 0, "M1", true);
    healthy->Init(2, 0, "M1", true);
    scratch.units->Unit(1).Hang();
    scratch.units->Unit(1).SetConsume([this](Millis d) {
      ++hungCalls;
      loop.Consume(d);
    });
    healthy->SetSurfaceObserver(&healthyTicks);
    hung->SetSurfaceObserver(&hungTicks);
  }
  ~TwoUnits() {
    healthy->SetSurfaceObserver(nullptr);
    hung->SetSurfaceObserver(nullptr);
  }
  Loop loop;
  ScratchModule scratch{loop};
  LanguageTexts texts;
  BasicSite site{loop, texts};
  Tarvik::Ptr hung = Tarvik::Create(site, scratch.module);
  Tarvik::Ptr healthy = Tarvik::Create(site, scratch.module);
  TickTimes healthyTicks{loop};
  TickTimes hungTicks{loop};
  int hungCalls = 0;
};

TEST(IsolationTest, TheHealthyControlTicksAtItsTimesWhileTheOtherWaitsForItsUnit) {
  TwoUnits<VirtualLoop> p;
  p.loop.RunFor(30s);
  // Probes of the hung unit from 3.2 s on, each waiting 3 s, the last perhaps still
  // under way when the run ended.
  EXPECT_GE(p.hungCalls, 6);
  ASSERT_GE(p.healthyTicks.ticks.size(), 27u);
  EXPECT_EQ(p.healthyTicks.ticks.front(), 3000ms);
  EXPECT_EQ(p.healthyTicks.LongestGap(), 1000ms);
  EXPECT_EQ(TarvikTestAccess::State(*p.healthy).KommZustand, 3);
  // The waiting control's own ticks that fell due came late, when its call gave up.
  EXPECT_GE(p.hungTicks.LongestGap(), 3000ms);
}

TEST(IsolationTest, AHostsCallToTheWaitingControlLastsUntilItsCallGaveUpWhileOthersTick) {
  TwoUnits<VirtualLoop> p;
  Millis clickedAt{-1}, returnedAt{-1};
  std::size_t healthyTicksBefore = 0, healthyTicksAfter = 0;
  bool taken = false;
  // At 4 s the hung control waits in its first probe (3.2 s to 6.2 s).
  p.healthyTicks.onTick = [&] {
    if (p.loop.Now() != 4000ms) return;
    p.loop.Post([&] {
      clickedAt = p.loop.Now();
      healthyTicksBefore = p.healthyTicks.ticks.size();
      taken = p.hung->Click("CommandReset");
      returnedAt = p.loop.Now();
      healthyTicksAfter = p.healthyTicks.ticks.size();
    });
  };
  p.loop.RunFor(10s);
  EXPECT_EQ(clickedAt, 4000ms);
  EXPECT_EQ(returnedAt, 6200ms);
  EXPECT_EQ(healthyTicksAfter - healthyTicksBefore, 2u);  // 5 s and 6 s
  EXPECT_TRUE(taken);
}

TEST(IsolationTest, InRealTimeTheHealthyControlIsOnTimeAndAStopEndsTheWaitAtOnce) {
  TwoUnits<RealTimeLoop> p;
  using Clock = std::chrono::steady_clock;
  Clock::time_point stoppedAt{};
  // Stopped once the hung unit has had two calls and waits in its third.
  p.healthyTicks.onTick = [&] {
    if (p.hungCalls >= 3 && stoppedAt == Clock::time_point{}) {
      stoppedAt = Clock::now();
      p.loop.Stop();
    }
  };
  p.loop.RunFor(60s);  // a deadline: the stop ends it after about 11 s
  ASSERT_NE(stoppedAt, Clock::time_point{}) << "the hung unit was asked three times";
  EXPECT_LT(Clock::now() - stoppedAt, 1s);
  ASSERT_GE(p.healthyTicks.ticks.size(), 5u);
  EXPECT_LE(p.healthyTicks.LongestGap(), 1050ms);
}

}  // namespace
}  // namespace tarvik
