// A panel of five controls whose unit hangs (every call runs its whole 3 s timeout) is
// stopped while the controls' attempts are stacked in each other's yields. Once the stop
// is made no further attempt starts, what the host posts with it still runs in the
// yield that is open, the run ends within the one call that was in progress, and the
// host's teardown after it has every control write its state 0.
#include <gmock/gmock.h>

#include "support/scratch_module.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

TEST(StopAgainstHungUnitTest, StopsWithinTheCallInProgressAndTearsEveryControlDown) {
  VirtualLoop loop;
  ScratchModule scratch{loop};
  LanguageTexts texts;
  BasicSite site{loop, texts};
  std::vector<Tarvik::Ptr> controls;
  for (int16_t unit = 1; unit <= 5; ++unit) {
    controls.push_back(Tarvik::Create(site, scratch.module));
    controls.back()->Init(unit, 0, "M1", true);
  }
  scratch.units->All([](SimulatedUnit& u) { u.Hang(); });

  // The signal comes during the third hanging call: two attempts wait in their yields.
  int calls = 0, callsAfterStop = 0, postedRan = 0;
  Millis stoppedAt{-1};
  scratch.units->SetConsume([&](Millis d) {
    ++calls;
    if (stoppedAt >= 0ms) ++callsAfterStop;
    if (calls == 3) {
      stoppedAt = loop.Now();
      loop.Stop();
      loop.Post([&] { ++postedRan; });
    }
    loop.Consume(d);
  });
  loop.RunFor(1h);

  ASSERT_GE(stoppedAt, 0ms);
  EXPECT_EQ(callsAfterStop, 0);
  EXPECT_LE(loop.Now() - stoppedAt, 3s);
  EXPECT_EQ(postedRan, 1);
  controls.clear();
  for (int16_t unit = 1; unit <= 5; ++unit) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(
        scratch.store->values.ReadValue(ProcessVariableName("M1", unit, "_hm_zustand")).ToInteger(),
        0);
  }
  EXPECT_EQ(loop.ActiveTimers(), 0u);
}

}  // namespace
}  // namespace tarvik
