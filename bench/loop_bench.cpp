// The virtual-time loop alone: N timers of one second, each of whose handlers switches
// its timer off, yields and switches it on again, as the control's tick does, so that
// all N fall due together and nest in each other's yields up to the depth bound.
// Reported: the loop's cost per tick as N grows (flat: no cost grows with the number of
// timers or the nesting); the second argument 1 puts each timer on a strand of its own,
// as a control's are, so that the difference is what running a handler on its own stack
// costs a tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/strand.h"
#include "tarvik/event_loop.h"

namespace tarvik {
namespace {

void BM_LoopTick(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool onStrands = state.range(1) != 0;
  VirtualLoop loop;
  std::vector<std::unique_ptr<Strand>> strands;
  std::vector<std::unique_ptr<Timer>> timers;
  int64_t ticks = 0;
  for (int i = 0; i < count; ++i) {
    timers.push_back(std::make_unique<Timer>(loop, "Timer500", 1000, [&loop, &timers, i, &ticks] {
      Timer& t = *timers[i];
      ++ticks;
      t.SetEnabled(false);
      loop.ProcessPendingEvents();
      t.SetEnabled(true);
    }));
    if (onStrands) {
      strands.push_back(std::make_unique<Strand>(loop));
      timers.back()->SetStrand(strands.back().get());
    }
  }
  for (auto& t : timers) t->SetEnabled(true);
  for (auto _ : state) loop.RunFor(Millis(1000));  // every timer once
  timers.clear();  // before their strands
  state.counters["per_tick"] = benchmark::Counter(
      static_cast<double>(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoopTick)->ArgsProduct({{1, 10, 100, 1000, 3000, 20000}, {0, 1}});

}  // namespace
}  // namespace tarvik

BENCHMARK_MAIN();
