// A strand's outside calls on the real-time loop: the work runs on its lane's thread
// while the loop goes on with the other timers, its failure reaches the caller, and a
// strand's ticks that fall due while it waits come once it is free.
#include <gmock/gmock.h>

#include <future>
#include <thread>
#include <stdexcept>

#include "platform/strand.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

TEST(StrandTest, AnOutsideCallRunsOnItsLaneWhileTheLoopRunsOtherTimers) {
  RealTimeLoop loop;
  Strand strand(loop);
  OutsideLane lane;
  std::promise<void> released;
  std::shared_future<void> gate = released.get_future().share();
  // Another timer of the loop lets the blocked work go: it could not, were the work on
  // the loop's thread.
  int otherTicks = 0;
  Timer other(loop, "other", 10, [&] {
    if (++otherTicks == 3) released.set_value();
  });
  other.SetEnabled(true);
  std::thread::id workThread;
  bool returned = false;
  Timer caller(loop, "caller", 1, [&] {
    caller.SetEnabled(false);
    loop.CallOutside(lane, [&] {
      workThread = std::this_thread::get_id();
      ASSERT_EQ(gate.wait_for(10s), std::future_status::ready);
    });
    returned = true;
    loop.Stop();
  });
  caller.SetStrand(&strand);
  caller.SetEnabled(true);
  loop.RunFor(20s);  // a deadline: the stop ends it within milliseconds
  EXPECT_TRUE(returned);
  EXPECT_GE(otherTicks, 3);
  EXPECT_TRUE(workThread != std::this_thread::get_id());
}

TEST(StrandTest, TheWorksFailureReachesTheCallerAndTheStrandsTicksWaitForIt) {
  RealTimeLoop loop;
  Strand strand(loop);
  OutsideLane lane;
  std::string caught;
  int ownTicks = 0;
  bool inCall = false, tickDuringCall = false;
  Timer own(loop, "own", 5, [&] {
    tickDuringCall = tickDuringCall || inCall;
    if (++ownTicks == 1) {
      inCall = true;
      try {
        loop.CallOutside(lane, [] {
          std::this_thread::sleep_for(50ms);  // the device that takes its time
          throw std::runtime_error("no answer");
        });
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
      inCall = false;
    }
    if (ownTicks == 3) loop.Stop();
  });
  own.SetStrand(&strand);
  own.SetEnabled(true);
  loop.RunFor(20s);
  EXPECT_EQ(caught, "no answer");
  EXPECT_EQ(ownTicks, 3);
  EXPECT_FALSE(tickDuringCall);
}

}  // namespace
}  // namespace tarvik
