// The panel in virtual time: 24 hours of one connected control against the simulated
// unit, with another screen asking for a write request every minute, as the scenario
// runner runs it (traced store, device objects, log files and surface; real log files
// on disk). Reported: wall time per virtual day and the virtual-to-real speed-up, with
// the trace written to a stream that discards it and with no trace at all.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include "panel/panel.h"
#include "panel/scenario.h"

namespace tarvik::panel {
namespace {

constexpr auto kDay = std::chrono::hours(24);

// Counts what it is given and keeps none of it.
class DiscardBuffer : public std::streambuf {
 public:
  std::size_t bytes = 0;

 protected:
  int overflow(int c) override {
    ++bytes;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::size_t>(n);
    return n;
  }
};

void PanelDay(benchmark::State& state, bool traced) {
  char pattern[] = "/tmp/tarvik-panel-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  int64_t writes = 0;
  std::size_t traceBytes = 0;
  for (auto _ : state) {
    DiscardBuffer buffer;
    std::ostream sink(&buffer);
    VirtualLoop loop;
    Tracer tracer(loop, traced ? &sink : nullptr);
    PanelSetup setup;
    setup.appDir = dir + "/Ocx";
    Panel panel(loop, tracer, setup);
    panel.Add("1");
    Command init{};
    init.kind = CommandKind::Init;
    init.unitNumber = 1;
    init.name = "M1";
    panel.Run(init);

    // Another screen: fresh set temperatures and the request flag, once a minute.
    VariantArray temps(VarType::Integer, {Bounds{0, 19}});
    int16_t next = 150;
    Timer screen(loop, "screen", 60'000, [&] {
      for (int32_t i = 0; i <= 19; ++i) temps.Set({i}, Variant::Integer(next));
      next = next == 180 ? 150 : next + 1;
      panel.ScreenWrite("_hm_settemp", Variant(temps));
      panel.ScreenWrite("_hm_send", Variant::Boolean(true));
    });
    screen.SetEnabled(true);
    loop.RunFor(kDay);
    writes = panel.GetSimulatedUnits()->Unit(1).writes;
    traceBytes = buffer.bytes;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (writes < 1439) state.SkipWithError("the write requests were not all served");
  state.counters["device_writes"] = static_cast<double>(writes);
  state.counters["trace_MB"] = static_cast<double>(traceBytes) / 1e6;
  // Virtual seconds per second of wall time.
  state.counters["speedup"] = benchmark::Counter(std::chrono::duration<double>(kDay).count(),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PanelDayTraced(benchmark::State& state) { PanelDay(state, true); }
void BM_PanelDayUntraced(benchmark::State& state) { PanelDay(state, false); }

BENCHMARK(BM_PanelDayTraced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PanelDayUntraced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tarvik::panel

BENCHMARK_MAIN();
