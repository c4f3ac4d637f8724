// What the metrics cost the panel: a virtual hour of 100 connected controls on the
// built-in units, untraced, with a write request to one of them every minute, with the
// meter attached and without, in one process; and one scrape of a panel of 1,000
// controls: the loop's snapshot alone, and with the text rendered from it on the HTTP
// thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "metrics/metrics_meter.h"
#include "panel/panel.h"
#include "support/scratch_dir.h"

namespace tarvik::panel {
namespace {

std::vector<int16_t> Units(int n) {
  std::vector<int16_t> units;
  for (int u = 1; u <= n; ++u) units.push_back(static_cast<int16_t>(u));
  return units;
}

void PanelHour(benchmark::State& state, bool metered) {
  const ScratchDir dir;
  for (auto _ : state) {
    VirtualLoop loop;
    Tracer tracer(loop, nullptr);
    PanelSetup setup;
    setup.appDir = (dir.path / "Ocx").string();
    if (metered) setup.meter = std::make_shared<MetricsMeter>([&loop] { return loop.Now(); });
    Panel panel(loop, tracer, setup);
    AddUnitControls(panel, Units(100), 0, "M1");
    VariantArray temps(VarType::Integer, {Bounds{0, 19}});
    Timer screen(loop, "screen", 60'000, [&] {
      panel.ScreenWrite("_hm_settemp", Variant(temps));
      panel.ScreenWrite("_hm_send", Variant::Boolean(true));
    });
    screen.SetEnabled(true);
    loop.RunFor(std::chrono::hours(1));
  }
}
void BM_PanelHourUnmetered(benchmark::State& state) { PanelHour(state, false); }
void BM_PanelHourMetered(benchmark::State& state) { PanelHour(state, true); }
BENCHMARK(BM_PanelHourUnmetered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PanelHourMetered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ScrapeThousandUnits(benchmark::State& state) {
  const ScratchDir dir;
  VirtualLoop loop;
  Tracer tracer(loop, nullptr);
  PanelSetup setup;
  setup.appDir = (dir.path / "Ocx").string();
  auto meter = std::make_shared<MetricsMeter>([&loop] { return loop.Now(); });
  setup.meter = meter;
  Panel panel(loop, tracer, setup);
  AddUnitControls(panel, Units(1000), 0, "M1");
  loop.RunFor(std::chrono::seconds(5));
  std::size_t bytes = 0;
  const bool render = state.range(0) == 1;
  for (auto _ : state) {
    const PanelSnapshot snapshot = meter->Take();
    benchmark::DoNotOptimize(snapshot.units.data());
    if (!render) continue;
    const std::string text = MetricsText(snapshot);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  if (render) state.counters["text_kB"] = static_cast<double>(bytes) / 1000.0;
}
// 0: the snapshot alone, the loop's share; 1: with the text, the HTTP thread's too.
BENCHMARK(BM_ScrapeThousandUnits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::panel

BENCHMARK_MAIN();
