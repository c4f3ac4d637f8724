// Healthy controls beside units whose simulator is stopped (SIGSTOP), on the real
// tarvik-panel program in real time, each beside its anchor: the same healthy units on a
// panel of their own, run at the same time against the same healthy simulator. Both
// panels are judged by their traces and their answers alone (tests/plant/watched_panel.h).
//
//   BM_HungUnits/5    five units on a simulator stopped once their links are up, five on
//                     a healthy one; a write request to each stopped unit in turn, 5 s
//                     apart, each a first call that waits out its whole timeout
//   BM_HungUnits/100  a hundred units behind one simulator, stopped before the panel
//                     starts (one address, unit ids 1-100: a gateway that hangs), and one
//                     healthy unit on another
//
// Each runs once for a window of 60 s (TARVIK_HUNG_WINDOW_S sets another; TARVIK_HUNG_KEEP
// keeps the panels' folders). Counters, each
// for the panel and, as anchor_..., for its anchor:
//   gap_max_ms       the largest gap between consecutive ticks of a healthy control, the
//                    window's ends included (a tick's time is 1000 ms after the tick
//                    before; late beyond 1050 ms)
//   late_ticks       the healthy controls' gaps beyond 1050 ms
//   answer_max_ms    the longest wait for the answer to a command (`pv get` every 200 ms)
//   stop_ms          SIGTERM to the exit (with a hundred stopped units, their calls
//                    outstanding)
// and stopped_units_disturbed, the stopped units that fell to state 2 in the window, and
// stopped_units_timed_out, those with a call that timed out (a call that failed at once
// instead tells of a simulator that was not stopped but gone).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_process.h"
#include "watched_panel.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::modbus::testing::SimProcess;
using tarvik::plant::Clock;
using tarvik::plant::FollowUntil;
using tarvik::plant::GapsOf;
using tarvik::plant::LoopbackDevice;
using tarvik::plant::PanelUnit;
using tarvik::plant::StoppedProcess;
using tarvik::plant::WatchedPanel;

constexpr int64_t kLateAfterMs = 1050;
constexpr int32_t kTimedOut = 20002;

std::chrono::seconds Window() {
  const char* s = std::getenv("TARVIK_HUNG_WINDOW_S");
  const long n = s ? std::atol(s) : 0;
  return std::chrono::seconds(n > 0 ? n : 60);
}

struct Figures {
  int64_t gapMax = 0;
  int late = 0;
  double answerMax = 0;
  double stopMs = 0;
};

// The healthy units' figures of `panel` over [from, to].
void Measure(const WatchedPanel& panel, const std::vector<int16_t>& healthy, int64_t from,
             int64_t to, Figures& f) {
  for (int16_t u : healthy) {
    const auto g = GapsOf(panel.Control(u).ticks, from, to, kLateAfterMs);
    f.gapMax = std::max(f.gapMax, g.largest);
    f.late += g.late;
  }
  f.answerMax = panel.LongestAnswer();
}

double StopMs(WatchedPanel& panel) {
  std::chrono::milliseconds took{};
  panel.Stop(SIGTERM, 60s, &took);
  return static_cast<double>(took.count());
}

void BM_HungUnits(benchmark::State& state) {
  const auto hungCount = static_cast<int16_t>(state.range(0));
  // A hundred links cannot all be up on one simulator first (it serves 64 clients), so
  // the gateway of a hundred hangs from the start.
  const bool stoppedFirst = hungCount > 5;
  const int16_t healthyCount = stoppedFirst ? 1 : 5;
  std::vector<int16_t> hung, healthy, all;
  for (int16_t u = 1; u <= hungCount; ++u) hung.push_back(u);
  for (int16_t u = 1; u <= healthyCount; ++u)
    healthy.push_back(static_cast<int16_t>(hungCount + u));
  all = hung;
  all.insert(all.end(), healthy.begin(), healthy.end());

  char pattern[] = "/tmp/tarvik-hung-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  for (auto _ : state) {
    SimProcess hungSim, healthySim;
    std::vector<PanelUnit> units, anchorUnits;
    for (int16_t u : hung) units.push_back({u, LoopbackDevice(hungSim.Port(), u)});
    for (int16_t u : healthy) {
      units.push_back({u, LoopbackDevice(healthySim.Port(), u - hungCount)});
      anchorUnits.push_back({u, LoopbackDevice(healthySim.Port(), u - hungCount)});
    }
    std::optional<StoppedProcess> stopped;
    if (stoppedFirst) stopped.emplace(hungSim.Pid());
    WatchedPanel panel(TARVIK_PANEL_PATH, dir / "panel", units);
    WatchedPanel anchor(TARVIK_PANEL_PATH, dir / "anchor", anchorUnits);
    const std::vector<WatchedPanel*> both{&panel, &anchor};
    const bool up = FollowUntil(
        both,
        [&] {
          return anchor.AllWroteState(healthy, 3) && (stoppedFirst || panel.AllWroteState(all, 3));
        },
        Clock::now() + 30s);
    if (!up) {
      state.SkipWithError("the links did not come up");
      break;
    }
    if (!stoppedFirst) stopped.emplace(hungSim.Pid());
    const int64_t from = panel.PanelNow(), anchorFrom = anchor.PanelNow();
    panel.StartProbing(200ms);
    anchor.StartProbing(200ms);
    const auto start = Clock::now();
    const auto window = Window();
    if (!stoppedFirst) {
      // Each stopped unit's first call in turn, 5 s apart: before their heartbeats fall
      // due (30 s after the links came up), which would find the calls themselves.
      for (std::size_t i = 0; i < hung.size(); ++i) {
        const auto at = start + 1s + 5s * static_cast<int>(i);
        if (at >= start + window) break;
        FollowUntil(
            both, [] { return false; }, at);
        panel.Send("use " + std::to_string(hung[i]) + "\nwrite 170\n");
      }
    }
    FollowUntil(
        both, [] { return false; }, start + window);
    const int64_t to = panel.PanelNow(), anchorTo = anchor.PanelNow();
    Figures f, a;
    Measure(panel, healthy, from, to, f);
    Measure(anchor, healthy, anchorFrom, anchorTo, a);
    int disturbed = 0, timedOut = 0;
    for (int16_t u : hung) {
      const auto& c = panel.Control(u);
      disturbed += c.WroteState(2, from);
      timedOut += std::find(c.deviceErrors.begin(), c.deviceErrors.end(), kTimedOut) !=
                  c.deviceErrors.end();
    }
    f.stopMs = StopMs(panel);
    a.stopMs = StopMs(anchor);

    state.counters["gap_max_ms"] = static_cast<double>(f.gapMax);
    state.counters["anchor_gap_max_ms"] = static_cast<double>(a.gapMax);
    state.counters["late_ticks"] = f.late;
    state.counters["anchor_late_ticks"] = a.late;
    state.counters["answer_max_ms"] = f.answerMax;
    state.counters["anchor_answer_max_ms"] = a.answerMax;
    state.counters["stop_ms"] = f.stopMs;
    state.counters["anchor_stop_ms"] = a.stopMs;
    state.counters["stopped_units_disturbed"] = disturbed;
    state.counters["stopped_units_timed_out"] = timedOut;
  }
  // TARVIK_HUNG_KEEP=1 keeps the panels' traces and outputs to look into.
  if (std::getenv("TARVIK_HUNG_KEEP")) {
    std::fprintf(stderr, "the runs of BM_HungUnits/%d are in %s\n", hungCount, dir.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_HungUnits)
    ->Arg(5)
    ->Arg(100)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
