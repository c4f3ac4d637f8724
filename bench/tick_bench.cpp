// The supervision tick on a virtual clock: the cost of one steady tick (connected, the
// countdown running, no requests), with the store and label calls it makes, 1,000
// controls on one loop for a virtual minute, and the CPU per control-hour from 1 to
// 3,000 controls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tarvik/tarvik.h"

namespace tarvik {

// Reaches the state record to hold the countdown, so that every measured tick is a
// steady one (otherwise every 30th tick would probe the unit).
struct TarvikTestAccess {
  static TarvikState& state(Tarvik& t) { return t; }
};

namespace {

class CountingStore : public ProcessVariables {
 public:
  Variant WriteValue(const std::string& name, const Variant& value) override {
    ++writes;
    return inner.WriteValue(name, value);
  }
  Variant ReadValue(const std::string& name) override {
    ++reads;
    return inner.ReadValue(name);
  }
  MemoryProcessVariables inner;
  int64_t reads = 0, writes = 0;
};

class CountingObserver : public SurfaceObserver {
 public:
  void textChanged(std::string_view, const std::string&) override { ++texts; }
  int64_t texts = 0;
};

// The in-memory store with its names hashed: a lookup that does not grow with the
// number of names, to tell the store's share of a cost that grows with the panel.
class HashedStore : public ProcessVariables {
 public:
  Variant WriteValue(const std::string& name, const Variant& value) override {
    values_[name] = value;
    return Variant();
  }
  Variant ReadValue(const std::string& name) override {
    auto it = values_.find(name);
    return it == values_.end() ? Variant() : it->second;
  }

 private:
  std::unordered_map<std::string, Variant> values_;
};

// A module whose log goes to a scratch folder and whose store counts (or, asked for, is
// the hashed one).
struct Bench {
  explicit Bench(bool hashedStore = false) {
    dir = std::filesystem::temp_directory_path() / "tarvik-bench";
    std::filesystem::create_directories(dir);
    module.setApplicationPath((dir / "Ocx").string());
    module.setStoreFactory([this, hashedStore]() -> std::unique_ptr<ProcessVariables> {
      if (hashedStore) return std::make_unique<HashedStore>();
      auto s = std::make_unique<CountingStore>();
      store = s.get();
      return s;
    });
    module.processVariables();
    RegisterSimulatedUnits(module, [this](Millis d) { loop.consume(d); });
  }
  ~Bench() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  Module module;
  VirtualLoop loop;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  CountingStore* store = nullptr;
};

void BM_SteadyTick(benchmark::State& state) {
  Bench b;
  auto control = Tarvik::Create(b.site, b.module);
  control->Init(1, 0, "M1", true);
  b.loop.runUntil(Millis(4500));  // connected, first connected tick done
  CountingObserver labels;
  control->setSurfaceObserver(&labels);
  auto& record = TarvikTestAccess::state(*control);
  const int64_t reads = b.store->reads, writes = b.store->writes;
  for (auto _ : state) {
    record.Restzeit = 30.0;
    b.loop.runFor(Millis(1000));  // exactly one tick
  }
  const double ticks = static_cast<double>(state.iterations());
  state.counters["store_reads_per_tick"] = (b.store->reads - reads) / ticks;
  state.counters["store_writes_per_tick"] = (b.store->writes - writes) / ticks;
  state.counters["label_writes_per_tick"] = labels.texts / ticks;
  control->setSurfaceObserver(nullptr);
}
BENCHMARK(BM_SteadyTick);

void BM_ThousandControlsOneVirtualMinute(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>();
    std::vector<Tarvik::Ptr> controls;
    for (int i = 0; i < 1000; ++i) {
      controls.push_back(Tarvik::Create(b->site, b->module));
      controls.back()->Init(static_cast<int16_t>(i), 0, "M1", true);
    }
    state.ResumeTiming();
    b->loop.runFor(std::chrono::seconds(60));
    state.PauseTiming();
    int connected = 0;
    for (auto& c : controls) connected += c->state().KommZustand == kVerbunden;
    if (connected != 1000) state.SkipWithError("not every control connected");
    controls.clear();
    b.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 60);  // control-seconds
}
BENCHMARK(BM_ThousandControlsOneVirtualMinute)->Unit(benchmark::kMillisecond);

// CPU per control and virtual hour as the panel grows: N connected controls on one loop,
// whose ticks all fall due together, for at least a thousand control-hours (an hour
// when N is 1,000 or more), so that short runs do not measure noise. Flat means the
// cost per tick does not grow with the number of timers or with how deep the yields nest.
// The second argument 1 puts the controls on the hashed store, which leaves out the
// growth of the in-memory store's lookup.
void BM_ControlHour(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int hours = std::max(1, 1000 / count);
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>(state.range(1) != 0);
    std::vector<Tarvik::Ptr> controls;
    for (int i = 0; i < count; ++i) {
      controls.push_back(Tarvik::Create(b->site, b->module));
      controls.back()->Init(static_cast<int16_t>(i + 1), 0, "M1", true);
    }
    b->loop.runFor(std::chrono::seconds(10));  // connected
    state.ResumeTiming();
    b->loop.runFor(std::chrono::hours(hours));
    state.PauseTiming();
    int connected = 0;
    for (auto& c : controls) connected += c->state().KommZustand == kVerbunden;
    if (connected != count) state.SkipWithError("not every control stayed connected");
    controls.clear();
    b.reset();
    state.ResumeTiming();
  }
  // Seconds of CPU per control-hour (shown in ms as "m").
  state.counters["per_control_hour"] = benchmark::Counter(
      count * hours, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ControlHour)
    ->ArgsProduct({{1, 10, 100, 1000, 3000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace tarvik

BENCHMARK_MAIN();
