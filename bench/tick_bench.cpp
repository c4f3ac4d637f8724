// The supervision tick on a virtual clock: the cost of one steady tick (connected, the
// countdown running, no requests), with the store calls and heap allocations it makes,
// beside Qt's empty dispatch measured in the same run; the ticks that are not steady (a
// probe, a served request); a virtual day of one control with a write request every
// minute; 1,000 controls on one loop for a virtual minute; and the CPU per control-hour
// from 1 to 3,000 controls, with the user and system CPU and the log lines behind it; and
// one log line appended to one file or to 3,000 in turn. scripts/bench.sh sets each
// figure beside its anchor (bench/bench_table.cpp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/tarvik_impl.h"
#include "support/scratch_dir.h"
#include "diagnostics/log_name.h"
#include "tarvik/simulated_unit.h"
#include "tarvik/tarvik.h"

#ifdef TARVIK_BENCH_QT
#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>
#endif

// Every heap allocation of the program goes through these, so a benchmark can count the
// ones its loop makes.
namespace {
std::atomic<int64_t> gAllocations{0};

void* Allocate(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* AllocateAligned(std::size_t size, std::align_val_t align) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace tarvik {

// Reaches the state record to hold the countdown, so that every measured tick is a
// steady one (otherwise every 30th tick would probe the unit).
struct TarvikTestAccess {
  static TarvikState& State(Tarvik& t) { return TarvikImpl::Of(t); }
};

namespace {

constexpr auto kDay = std::chrono::hours(24);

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
  // The control's calls, by its kept names, as the in-memory store takes them.
  Variant WriteVariable(const VariableName& name, const Variant& value) override {
    ++writes;
    return inner.WriteVariable(name, value);
  }
  Variant ReadVariable(const VariableName& name) override {
    ++reads;
    return inner.ReadVariable(name);
  }
  MemoryProcessVariables inner;
  int64_t reads = 0, writes = 0;
};

class CountingObserver : public SurfaceObserver {
 public:
  void TextChanged(std::string_view, const std::string&) override { ++texts; }
  int64_t texts = 0;
};

// The real log files, with the lines written to them counted: the disk writes still
// happen and are measured.
class CountingLogFiles : public LogFiles {
 public:
  void StartFresh(const std::string& path, const std::string& line) override {
    ++lines;
    disk.StartFresh(path, line);
  }
  void Append(const std::string& path, const std::string& line) override {
    ++lines;
    disk.Append(path, line);
  }
  DiskLogFiles disk;
  int64_t lines = 0;
};


// User and system CPU of the whole process, in seconds.
struct ProcessCpu {
  double user = 0, system = 0;
  static ProcessCpu Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {seconds(u.ru_utime), seconds(u.ru_stime)};
  }
};

// A module whose log goes to a scratch folder, its lines counted, and whose store counts.
struct Bench {
  Bench() {
    module.SetApplicationPath((scratch.path / "Ocx").string());
    module.SetLogFiles(log);
    module.SetStoreFactory([this]() -> std::unique_ptr<ProcessVariables> {
      auto s = std::make_unique<CountingStore>();
      store = s.get();
      return s;
    });
    module.GetProcessVariables();
    units = RegisterSimulatedUnits(module, [this](Millis d) { loop.Consume(d); });
  }
  ScratchDir scratch;
  std::shared_ptr<CountingLogFiles> log = std::make_shared<CountingLogFiles>();
  Module module;
  VirtualLoop loop;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  CountingStore* store = nullptr;
  std::shared_ptr<SimulatedUnits> units;
};

void BM_SteadyTick(benchmark::State& state) {
  Bench b;
  auto control = Tarvik::Create(b.site, b.module);
  control->Init(1, 0, "M1", true);
  b.loop.RunUntil(Millis(4500));  // connected, first connected tick done
  CountingObserver labels;
  control->SetSurfaceObserver(&labels);
  auto& record = TarvikTestAccess::State(*control);
  const int64_t reads = b.store->reads, writes = b.store->writes;
  const int64_t allocations = gAllocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    record.Restzeit = 30.0;
    b.loop.RunFor(Millis(1000));  // exactly one tick
  }
  const double ticks = static_cast<double>(state.iterations());
  state.counters["allocations_per_tick"] =
      static_cast<double>(gAllocations.load(std::memory_order_relaxed) - allocations) / ticks;
  state.counters["store_reads_per_tick"] = static_cast<double>(b.store->reads - reads) / ticks;
  state.counters["store_writes_per_tick"] = static_cast<double>(b.store->writes - writes) / ticks;
  state.counters["label_writes_per_tick"] = static_cast<double>(labels.texts) / ticks;
  control->SetSurfaceObserver(nullptr);
}
BENCHMARK(BM_SteadyTick)->Repetitions(10)->ReportAggregatesOnly(true);

// The ticks of a day that are not steady, one kind per argument: 0 the probe with its
// log line on disk, 1 a served write request with another screen's part of it (the new
// array and the flag), 2 that screen's part alone. Each iteration is one tick; the tick's
// own cost is the figure less the steady tick.
void BM_NonSteadyTick(benchmark::State& state) {
  const int64_t kind = state.range(0);
  Bench b;
  auto control = Tarvik::Create(b.site, b.module);
  control->Init(1, 0, "M1", true);
  b.loop.RunUntil(Millis(4500));  // connected, first connected tick done
  auto& record = TarvikTestAccess::State(*control);
  MemoryProcessVariables& screenStore = b.store->inner;  // another screen
  const std::string settemp = ProcessVariableName("M1", 1, "_hm_settemp");
  const std::string send = ProcessVariableName("M1", 1, "_hm_send");
  VariantArray temps(VarType::Integer, {Bounds{0, 19}});
  int16_t next = 150;
  const int64_t allocations = gAllocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    record.Restzeit = kind == 0 ? 1.0 : 30.0;  // 1: this tick counts down to 0 and probes
    if (kind != 0) {
      for (int32_t i = 0; i <= 19; ++i) temps.Set({i}, Variant::Integer(next));
      next = next == 180 ? 150 : next + 1;
      screenStore.WriteValue(settemp, Variant(temps));
      if (kind == 1) screenStore.WriteValue(send, Variant::Boolean(true));
    }
    b.loop.RunFor(Millis(1000));  // exactly one tick
  }
  if (kind == 1 && b.units->Unit(1).writes < state.iterations())
    state.SkipWithError("the write requests were not all served");
  state.counters["allocations_per_tick"] =
      static_cast<double>(gAllocations.load(std::memory_order_relaxed) - allocations) /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_NonSteadyTick)->Arg(0)->Arg(1)->Arg(2)->Repetitions(5)->ReportAggregatesOnly(true);

#ifdef TARVIK_BENCH_QT
// The anchor: one dispatch of Qt's event loop with nothing to do.
void BM_QtEmptyProcessEvents(benchmark::State& state) {
  for (auto _ : state) QCoreApplication::processEvents();
}
BENCHMARK(BM_QtEmptyProcessEvents)->Repetitions(10)->ReportAggregatesOnly(true);

// The other anchor: one timer event dispatched by Qt's loop to an object, as a Qt host's
// own timers are, its timer due at every pass.
class TimerTarget : public QObject {
 public:
  int fired = 0;

 protected:
  void timerEvent(QTimerEvent*) override { ++fired; }
};

void BM_QtTimerDispatch(benchmark::State& state) {
  TimerTarget target;
  const int id = target.startTimer(0);
  for (auto _ : state) {
    const int before = target.fired;
    while (target.fired == before) QCoreApplication::processEvents();
  }
  target.killTimer(id);
}
BENCHMARK(BM_QtTimerDispatch)->Repetitions(10)->ReportAggregatesOnly(true);
#endif

// One control for 24 virtual hours, connected, with another screen asking for a write
// request every minute, untraced: the steady ticks with everything around them (the
// probes and their log lines, the served requests, the loop's timers).
void BM_VirtualDayUntraced(benchmark::State& state) {
  int64_t writes = 0;
  int64_t allocations = 0;
  int64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>();
    auto control = Tarvik::Create(b->site, b->module);
    control->Init(1, 0, "M1", true);
    VariantArray temps(VarType::Integer, {Bounds{0, 19}});
    int16_t next = 150;
    MemoryProcessVariables& screenStore = b->store->inner;  // another screen, not counted
    const std::string settemp = ProcessVariableName("M1", 1, "_hm_settemp");
    const std::string send = ProcessVariableName("M1", 1, "_hm_send");
    Timer screen(b->loop, "screen", 60'000, [&] {
      for (int32_t i = 0; i <= 19; ++i) temps.Set({i}, Variant::Integer(next));
      next = next == 180 ? 150 : next + 1;
      screenStore.WriteValue(settemp, Variant(temps));
      screenStore.WriteValue(send, Variant::Boolean(true));
    });
    screen.SetEnabled(true);
    state.ResumeTiming();
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
    const int64_t linesBefore = b->log->lines;
    b->loop.RunFor(kDay);
    allocations = gAllocations.load(std::memory_order_relaxed) - before;
    state.PauseTiming();
    lines += b->log->lines - linesBefore;
    writes = b->units->Unit(1).writes;
    screen.SetEnabled(false);  // the loop goes before the timer does
    control.reset();
    b.reset();
    state.ResumeTiming();
  }
  if (writes < 1439) state.SkipWithError("the write requests were not all served");
  state.counters["device_writes"] = static_cast<double>(writes);
  state.counters["allocations_per_day"] = static_cast<double>(allocations);
  // Each opened, written and closed by the kernel: BM_LogLine/1 is the cost of one.
  state.counters["log_lines_per_day"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VirtualDayUntraced)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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
    b->loop.RunFor(std::chrono::seconds(60));
    state.PauseTiming();
    int connected = 0;
    for (auto& c : controls) connected += c->State().KommZustand == kVerbunden;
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
// The second argument is kept in the name (0: the in-memory store) for the bench table.
void BM_ControlHour(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int hours = std::max(1, 1000 / count);
  ProcessCpu spent;  // of the timed hours, summed over the iterations
  int64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>();
    std::vector<Tarvik::Ptr> controls;
    for (int i = 0; i < count; ++i) {
      controls.push_back(Tarvik::Create(b->site, b->module));
      controls.back()->Init(static_cast<int16_t>(i + 1), 0, "M1", true);
    }
    b->loop.RunFor(std::chrono::seconds(10));  // connected
    state.ResumeTiming();
    const ProcessCpu before = ProcessCpu::Now();
    const int64_t linesBefore = b->log->lines;
    b->loop.RunFor(std::chrono::hours(hours));
    const ProcessCpu after = ProcessCpu::Now();
    state.PauseTiming();
    spent.user += after.user - before.user;
    spent.system += after.system - before.system;
    lines += b->log->lines - linesBefore;
    int connected = 0;
    for (auto& c : controls) connected += c->State().KommZustand == kVerbunden;
    if (connected != count) state.SkipWithError("not every control stayed connected");
    controls.clear();
    b.reset();
    state.ResumeTiming();
  }
  // Seconds of CPU per control-hour (shown in ms as "m").
  state.counters["per_control_hour"] = benchmark::Counter(
      count * hours, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The same split into the process's user and system (kernel) CPU, and the log lines
  // written in those hours, each per control-hour.
  const double controlHours = static_cast<double>(count) * hours;
  state.counters["user_per_control_hour"] =
      benchmark::Counter(spent.user / controlHours, benchmark::Counter::kAvgIterations);
  state.counters["system_per_control_hour"] =
      benchmark::Counter(spent.system / controlHours, benchmark::Counter::kAvgIterations);
  state.counters["log_lines_per_control_hour"] = benchmark::Counter(
      static_cast<double>(lines) / controlHours, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ControlHour)
    ->ArgsProduct({{1, 10, 100, 1000, 3000}, {0}})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// One log line of a probe's length appended as the control appends every line (the file
// opened, written and closed), to one file or to N files in turn as N controls do; the
// files are made beforehand in a folder of their own. Process CPU per line, most of it
// the kernel's, which grows with the number of files it keeps in its caches.
void BM_LogLine(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ScratchDir scratch;
  DiskLogFiles files;
  std::vector<std::string> paths;
  const std::string folder = (scratch.path / "Ocx").string();
  for (int i = 1; i <= count; ++i) {
    paths.push_back(LogFileName(folder, "M1", static_cast<int16_t>(i)));
    files.StartFresh(paths.back(), "12:00:00");
  }
  const std::string line = "12:34:56 Tarvik.LebensZeichen A #HotmeltTest\\Version True";
  std::size_t next = 0;
  for (auto _ : state) {
    files.Append(paths[next], line);
    next = next + 1 == paths.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_LogLine)
    ->Arg(1)
    ->Arg(3000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef TARVIK_BENCH_QT
  QCoreApplication app(argc, argv);
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
