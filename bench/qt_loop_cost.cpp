// What the loop on Qt's timers costs the thread it runs on, with many deadlines spread
// over the second, beside plain Qt timers in the same run. Three stretches of wall-clock
// time follow one another on the main thread (60 s each unless given):
//   controls  1000 controls on a QtEventLoop with the built-in simulated units, each made
//             and Init'ed at a millisecond of its own, so that their ticks fall due one
//             millisecond apart all through the second;
//   timers    1000 Timers of 1000 ms on a QtEventLoop, running through, switched on a
//             millisecond apart: the loop's own accuracy, without the control's handler
//             (which switches its tick off and on, so each period starts when it ends);
//   qtimers   the anchor: 1000 precise QTimers of 1000 ms, started a millisecond apart.
// Throughout each, a second thread wakes about once a millisecond (at random moments, so
// as not to beat with the ticks), posts an event stamped with the time (through
// QtEventLoop::Post, or the same queued call to a plain QObject), and looks at what the
// main thread is doing in /proc/self/task/TID/syscall: asleep in a nanosleep or on a
// futex is a wait outside Qt's wait for events (its poll), which is the loop's own
// blocking of the thread; the share of such samples is the blocked share of wall time.
// A tick's lateness is measured against the moment it was due by the loop's timer rules
// (the steady clock at the loop's millisecond of the deadline), or against the QTimer's
// start plus whole periods; the drift is how far the last tick of a timer has moved
// from its first one beyond whole periods.
//
// A plain program rather than a Google Benchmark: it measures long wall-clock runs, not
// the repeated cost of a call. `--json PATH` writes the figures as benchmark JSON for
// bench_table.
//
//   qt_loop_cost [seconds] [--json PATH]
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "tarvik/control_site.h"
#include "tarvik/event_loop.h"
#include "tarvik/language_texts.h"
#include "tarvik/module.h"
#include "tarvik/qt/qt_event_loop.h"
#include "tarvik/simulated_unit.h"
#include "tarvik/surface_elements.h"
#include "tarvik/tarvik.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvik::Millis;

constexpr int kCount = 1000;
constexpr Millis kPeriod{1000};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// The figures of one stretch.
struct Figures {
  const char* name = "";
  long samples = 0;
  long blocked = 0;
  std::vector<double> postedWaitsUs;
  std::vector<double> latenessUs;
  std::vector<double> driftMs;  // one per timer that ticked twice or more
  long ticks = 0;
  int healthy = -1;  // controls connected at the end (the controls' stretch only)
  // Ticks later than 1.2 ms, by what held them: the thread was still in an earlier tick
  // after the deadline (the loop's own work), or it had finished its last tick before
  // the deadline and was woken late (the system's scheduling, for any program alike).
  Clock::time_point lastTickEnded{};
  long lateAfterWork = 0;
  long lateWokenLate = 0;

  double BlockedPercent() const { return samples ? 100.0 * blocked / samples : 0; }
  double DriftMeanMs() const {
    double sum = 0;
    for (double d : driftMs) sum += d;
    return driftMs.empty() ? 0 : sum / static_cast<double>(driftMs.size());
  }
  // Ticks later than the bound of 1.2 ms, and the lateness that a thousandth of the
  // ticks exceeds: where the maximum is one moment of the machine, these say how often.
  long LateOverBound() const {
    return static_cast<long>(
        std::count_if(latenessUs.begin(), latenessUs.end(), [](double us) { return us > 1200; }));
  }
  double DriftMaxMs() const {
    double m = 0;
    for (double d : driftMs) m = std::max(m, d);
    return m;
  }
};

// The second thread: posts stamped events through `post` and samples the main thread's
// system call, about once a millisecond, until stopped.
class Prober {
 public:
  using PostFn = std::function<void(std::function<void()>)>;
  Prober(pid_t mainThread, PostFn post, Figures& figures)
      : post_(std::move(post)), figures_(figures) {
    const std::string path = "/proc/self/task/" + std::to_string(mainThread) + "/syscall";
    fd_ = open(path.c_str(), O_RDONLY);
    if (fd_ < 0) throw std::runtime_error("cannot read " + path);
    thread_ = std::thread([this] { Run(); });
  }
  ~Prober() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  // Samples taken from now on count; the posted events' waits are taken on the main
  // thread into figures_.postedWaitsUs while `counting` is set there.
  void Count(bool on) { counting_->store(on); }

 private:
  void Run() {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(500, 1500);  // microseconds
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      const bool counting = counting_->load();
      const Clock::time_point stamp = Clock::now();
      // An event still queued when the stretch ends runs (or is dropped) after this
      // prober has gone: it holds only the flag and the figures, which outlive it.
      post_([flag = counting_, waits = &figures_.postedWaitsUs, stamp] {
        if (flag->load()) waits->push_back(Micros(Clock::now() - stamp));
      });
      if (!counting) continue;
      char buf[128];
      const ssize_t n = pread(fd_, buf, sizeof buf - 1, 0);
      if (n <= 0) continue;
      buf[n] = 0;
      ++samples_;
      // "running", or the number of the call the thread is in, then its arguments.
      const long nr = std::strtol(buf, nullptr, 10);
      if (buf[0] != 'r' && (nr == SYS_nanosleep || nr == SYS_clock_nanosleep || nr == SYS_futex))
        ++blocked_;
      figures_.samples = samples_.load();
      figures_.blocked = blocked_.load();
    }
  }

  PostFn post_;
  Figures& figures_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::shared_ptr<std::atomic<bool>> counting_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<long> samples_{0};
  std::atomic<long> blocked_{0};
  std::thread thread_;
};

// Each timer's ticks: lateness against its due moment, and its first and last tick.
struct TickLog {
  Clock::time_point first, last;
  long count = 0;
  void Tick(Figures& f, Clock::time_point at, Clock::time_point due) {
    f.latenessUs.push_back(Micros(at - due));
    if (at - due > std::chrono::microseconds(1200))
      ++(f.lastTickEnded > due ? f.lateAfterWork : f.lateWokenLate);
    ++f.ticks;
    if (count++ == 0) first = at;
    last = at;
  }
  void Close(Figures& f) const {
    if (count < 2) return;
    const auto moved = (last - first) - (count - 1) * kPeriod;
    f.driftMs.push_back(std::chrono::duration<double, std::milli>(moved).count());
  }
};

// Follows one control's tick: its deadline is set when the handler switches the tick on
// again at its end, one period after the loop's clock then.
struct ControlWatch : tarvik::SurfaceObserver {
  void EventStarted(std::string_view element) override {
    if (element != "Timer500") return;
    const Clock::time_point now = Clock::now();
    if (*counting && haveDue) log.Tick(*figures, now, loopStart + due);
  }
  void EventEnded(std::string_view element) override {
    if (element != "Timer500") return;
    figures->lastTickEnded = Clock::now();
    due = loop->Now() + kPeriod;
    haveDue = true;
  }
  tarvik::EventLoop* loop = nullptr;
  Clock::time_point loopStart;
  Figures* figures = nullptr;
  const bool* counting = nullptr;
  Millis due{0};
  bool haveDue = false;
  TickLog log;
};


pid_t MainThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The measured stretch: ticks are counted and the prober posts and samples while `run`
// lets the loop go.
void MeasuredStretch(Prober::PostFn post, Figures& f, bool& counting,
                     const std::function<void()>& run) {
  Prober prober(MainThread(), std::move(post), f);
  counting = true;
  prober.Count(true);
  run();
  prober.Count(false);
  counting = false;
}

Figures MeasureControls(Millis length) {
  Figures f;
  f.name = "controls";
  f.postedWaitsUs.reserve(200000);
  f.latenessUs.reserve(static_cast<std::size_t>(kCount) * (length.count() / 1000 + 2));
  ScratchDir scratch;
  const Clock::time_point before = Clock::now();
  tarvik::qt::QtEventLoop loop;
  const Clock::time_point loopStart = before;  // the loop's clock began within microseconds
  tarvik::Module module;
  module.SetApplicationPath((scratch.path / "Ocx").string());
  module.SetTimeFormat(std::locale::classic());
  tarvik::RegisterSimulatedUnits(module, [&loop](Millis d) { loop.Consume(d); });
  tarvik::LanguageTexts texts;
  tarvik::BasicSite site(loop, texts);
  bool counting = false;
  std::vector<std::unique_ptr<ControlWatch>> watches;
  std::vector<tarvik::Tarvik::Ptr> controls;
  for (int i = 0; i < kCount; ++i) {
    auto w = std::make_unique<ControlWatch>();
    w->loop = &loop;
    w->loopStart = loopStart;
    w->figures = &f;
    w->counting = &counting;
    watches.push_back(std::move(w));
    controls.emplace_back();
  }
  // Each control made and Init'ed at its own millisecond of the first second.
  for (int i = 0; i < kCount; ++i) {
    QTimer::singleShot(i, Qt::PreciseTimer, [&, i] {
      controls[i] = tarvik::Tarvik::Create(site, module);
      controls[i]->SetSurfaceObserver(watches[i].get());
      controls[i]->Init(static_cast<int16_t>(i + 1), 0, "M1", true);
    });
  }
  loop.RunFor(Millis(8000));  // every unit connected, its tick in its steady period
  MeasuredStretch([&loop](std::function<void()> fn) { loop.Post(std::move(fn)); }, f, counting,
                  [&] { loop.RunFor(length); });
  loop.ProcessPendingEvents();
  f.healthy = 0;
  for (auto& c : controls) f.healthy += c && c->State().KommZustand == tarvik::kVerbunden;
  for (auto& w : watches) w->log.Close(f);
  for (auto& c : controls)
    if (c) c->SetSurfaceObserver(nullptr);
  controls.clear();
  return f;
}

Figures MeasureTimers(Millis length) {
  Figures f;
  f.name = "timers";
  f.postedWaitsUs.reserve(200000);
  f.latenessUs.reserve(static_cast<std::size_t>(kCount) * (length.count() / 1000 + 2));
  const Clock::time_point loopStart = Clock::now();
  tarvik::qt::QtEventLoop loop;
  bool counting = false;
  std::vector<TickLog> logs(kCount);
  std::vector<Millis> due(kCount);
  std::vector<std::unique_ptr<tarvik::Timer>> timers;
  for (int i = 0; i < kCount; ++i) {
    timers.push_back(std::make_unique<tarvik::Timer>(loop, "t", 1000, [&, i] {
      const Clock::time_point now = Clock::now();
      if (counting) logs[i].Tick(f, now, loopStart + due[i]);
      due[i] = loop.Now() + kPeriod;  // re-armed one period after the clock at firing
      f.lastTickEnded = Clock::now();
    }));
  }
  for (int i = 0; i < kCount; ++i) {
    QTimer::singleShot(i, Qt::PreciseTimer, [&, i] {
      timers[i]->SetEnabled(true);
      due[i] = loop.Now() + kPeriod;
    });
  }
  loop.RunFor(Millis(2000));
  MeasuredStretch([&loop](std::function<void()> fn) { loop.Post(std::move(fn)); }, f, counting,
                  [&] { loop.RunFor(length); });
  loop.ProcessPendingEvents();
  for (const TickLog& l : logs) l.Close(f);
  return f;
}

Figures MeasureQTimers(Millis length) {
  Figures f;
  f.name = "qtimers";
  f.postedWaitsUs.reserve(200000);
  f.latenessUs.reserve(static_cast<std::size_t>(kCount) * (length.count() / 1000 + 2));
  QObject receiver;
  bool counting = false;
  std::vector<TickLog> logs(kCount);
  std::vector<Clock::time_point> started(kCount);
  std::vector<long> periods(kCount, 0);
  std::vector<std::unique_ptr<QTimer>> timers;
  for (int i = 0; i < kCount; ++i) {
    auto t = std::make_unique<QTimer>();
    t->setTimerType(Qt::PreciseTimer);
    t->setInterval(static_cast<int>(kPeriod.count()));
    QObject::connect(t.get(), &QTimer::timeout, &receiver, [&, i] {
      const Clock::time_point now = Clock::now();
      ++periods[i];
      if (counting) logs[i].Tick(f, now, started[i] + periods[i] * kPeriod);
      f.lastTickEnded = Clock::now();
    });
    timers.push_back(std::move(t));
  }
  for (int i = 0; i < kCount; ++i) {
    QTimer::singleShot(i, Qt::PreciseTimer, &receiver, [&, i] {
      started[i] = Clock::now();
      timers[i]->start();
    });
  }
  auto runFor = [](Millis d) {
    QEventLoop run;
    QTimer::singleShot(static_cast<int>(d.count()), Qt::PreciseTimer, &run, &QEventLoop::quit);
    run.exec();
  };
  runFor(Millis(2000));
  MeasuredStretch(
      [&receiver](std::function<void()> fn) {
        QMetaObject::invokeMethod(&receiver, std::move(fn), Qt::QueuedConnection);
      },
      f, counting, [&] { runFor(length); });
  QCoreApplication::processEvents();
  for (const TickLog& l : logs) l.Close(f);
  return f;
}

// A figure with a unit to three places; a count (no unit) whole.
void PrintRow(const char* what, double a, double b, double c, const char* unit, const char* bound) {
  if (*unit == '\0') {
    std::printf("| %s | %.0f | %.0f | %.0f | %s |\n", what, a, b, c, bound);
    return;
  }
  std::printf("| %s | %.3f %s | %.3f %s | %.3f %s | %s |\n", what, a, unit, b, unit, c, unit,
              bound);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  std::string json;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json" && i + 1 < argc)
      json = argv[++i];
    else
      seconds = std::max(1, std::atoi(argv[i]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const Millis length{seconds * 1000};

  std::fprintf(stderr, "qt_loop_cost: %d controls, %d s ...\n", kCount, seconds);
  const Figures controls = MeasureControls(length);
  std::fprintf(stderr, "qt_loop_cost: %d timers, %d s ...\n", kCount, seconds);
  const Figures timers = MeasureTimers(length);
  std::fprintf(stderr, "qt_loop_cost: %d QTimers, %d s ...\n", kCount, seconds);
  const Figures qtimers = MeasureQTimers(length);

  std::printf(
      "%d s of wall-clock time each, one after the other on the main thread: %d controls "
      "(built-in units, %d connected at the end) and %d Timers of 1000 ms on a QtEventLoop, "
      "and %d precise QTimers of 1000 ms\n\n",
      seconds, kCount, controls.healthy, kCount, kCount);
  std::printf(
      "| | %d controls, QtEventLoop | %d Timers, QtEventLoop | %d QTimers | bound |\n"
      "|---|---|---|---|---|\n",
      kCount, kCount, kCount);
  const Figures* all[] = {&controls, &timers, &qtimers};
  auto row = [&](const char* what, auto get, const char* unit, const char* bound) {
    PrintRow(what, get(*all[0]), get(*all[1]), get(*all[2]), unit, bound);
  };
  row(
      "GUI thread blocked (asleep outside Qt's wait)",
      [](const Figures& f) { return f.BlockedPercent(); }, "%", "<= 2 %");
  row(
      "posted event's wait p50",
      [](const Figures& f) { return Quantile(f.postedWaitsUs, 0.5) / 1000; }, "ms", "");
  row(
      "posted event's wait p99",
      [](const Figures& f) { return Quantile(f.postedWaitsUs, 0.99) / 1000; }, "ms", "<= 0.5 ms");
  row(
      "posted event's wait max",
      [](const Figures& f) { return Quantile(f.postedWaitsUs, 1.0) / 1000; }, "ms", "");
  row(
      "tick lateness p50", [](const Figures& f) { return Quantile(f.latenessUs, 0.5) / 1000; },
      "ms", "");
  row(
      "tick lateness p99", [](const Figures& f) { return Quantile(f.latenessUs, 0.99) / 1000; },
      "ms", "");
  row(
      "tick lateness p99.9",
      [](const Figures& f) { return Quantile(f.latenessUs, 0.999) / 1000; }, "ms", "");
  row(
      "tick lateness max", [](const Figures& f) { return Quantile(f.latenessUs, 1.0) / 1000; },
      "ms", "<= 1.2 ms");
  row(
      "ticks later than 1.2 ms", [](const Figures& f) { return 1.0 * f.LateOverBound(); }, "",
      "");
  row(
      "of them held by an earlier tick", [](const Figures& f) { return 1.0 * f.lateAfterWork; },
      "", "");
  row(
      "of them woken late, the thread idle at the deadline",
      [](const Figures& f) { return 1.0 * f.lateWokenLate; }, "", "");
  row(
      "drift over the run, mean per timer", [](const Figures& f) { return f.DriftMeanMs(); }, "ms",
      "none");
  row(
      "drift over the run, max", [](const Figures& f) { return f.DriftMaxMs(); }, "ms", "none");
  std::printf(
      "| ticks / samples of the thread / posted events | %ld / %ld / %zu | %ld / %ld / %zu "
      "| %ld / %ld / %zu | |\n",
      controls.ticks, controls.samples, controls.postedWaitsUs.size(), timers.ticks, timers.samples,
      timers.postedWaitsUs.size(), qtimers.ticks, qtimers.samples, qtimers.postedWaitsUs.size());

  if (!json.empty()) {
    std::ofstream out(json);
    out << "{\"context\": {\"seconds\": " << seconds << "}, \"benchmarks\": [";
    bool firstEntry = true;
    for (const Figures* f : all) {
      out << (firstEntry ? "" : ",") << "\n{\"name\": \"BM_QtLoopCost/" << f->name
          << "\", \"run_name\": \"BM_QtLoopCost/" << f->name << "\", \"iterations\": 1"
          << ", \"real_time\": " << seconds * 1e9 << ", \"cpu_time\": 0, \"time_unit\": \"ns\""
          << ", \"blocked_percent\": " << f->BlockedPercent()
          << ", \"posted_wait_p99_ns\": " << Quantile(f->postedWaitsUs, 0.99) * 1e3
          << ", \"tick_lateness_p99_ns\": " << Quantile(f->latenessUs, 0.99) * 1e3
          << ", \"tick_lateness_max_ns\": " << Quantile(f->latenessUs, 1.0) * 1e3
          << ", \"tick_lateness_p999_ns\": " << Quantile(f->latenessUs, 0.999) * 1e3
          << ", \"ticks_over_1_2_ms\": " << f->LateOverBound()
          << ", \"late_after_work\": " << f->lateAfterWork
          << ", \"late_woken_late\": " << f->lateWokenLate
          << ", \"drift_max_ns\": " << f->DriftMaxMs() * 1e6
          << ", \"drift_mean_ns\": " << f->DriftMeanMs() * 1e6 << "}";
      firstEntry = false;
    }
    out << "\n]}\n";
  }
  return 0;
}
