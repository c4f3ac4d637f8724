// A strand's outside calls on the real-time loop: the work runs on its lane's thread
// while the loop goes on with the other timers, its failure reaches the caller, and a
// strand's ticks that fall due while it waits come once it is free.
#include <gmock/gmock.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// The loop asks a control to warm its tick one and two ticks ahead, in the order the
// ticks fall due, and never a control whose timer went meanwhile (its memory may be gone).
TEST(StrandTest, TheLoopWarmsTheNextControlsInFiringOrderAndNoneThatWent) {
  VirtualLoop loop;
  std::vector<std::string> seen;
  struct Control {
    std::vector<std::string>* seen;
    int id;
    std::unique_ptr<Strand> strand;
    std::unique_ptr<Timer> timer;
  };
  std::vector<Control> controls(5);
  auto warm = [](const void* c, int ahead) noexcept {
    const auto& control = *static_cast<const Control*>(c);
    control.seen->push_back("warm " + std::to_string(control.id) + "/" + std::to_string(ahead));
  };
  for (int i = 0; i < 5; ++i) {
    Control& c = controls[i];
    c.seen = &seen;
    c.id = i;
    c.strand = std::make_unique<Strand>(loop);
    c.strand->SetWarmHook(warm, &c);
    c.timer = std::make_unique<Timer>(loop, "t", 1000, [&seen, &controls, i] {
      seen.push_back("fire " + std::to_string(i));
      if (i == 0) {  // the control after the next one goes
        controls[2].timer.reset();
        controls[2].strand.reset();
      }
    });
    c.timer->SetStrand(c.strand.get());
  }
  for (Control& c : controls) c.timer->SetEnabled(true);
  loop.RunFor(std::chrono::milliseconds(1000));
  EXPECT_THAT(seen, testing::ElementsAre("warm 2/2", "warm 1/1", "fire 0",  //
                                         "warm 4/2", "warm 3/1", "fire 1",  //
                                         "warm 4/1", "fire 3",              //
                                         "fire 4"));
}

}  // namespace
}  // namespace tarvik
