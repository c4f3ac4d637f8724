// bench_table: reads the JSON output of the benchmark programs of one run
// (scripts/bench.sh) and prints one table: each figure, the anchor it is measured
// against in the same run, their ratio and the bound the ratio must keep (or, where the
// bound is on the value itself, as for the loop on Qt's timers against plain QTimers,
// that bound and no ratio). The median of the repetitions stands for a benchmark, its
// CPU time (or a counter) for its figure. A figure taken in rounds in turn with its
// anchor has as its ratio the median of the rounds' ratios.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// Nanoseconds of CPU time per iteration, or a counter, of each benchmark's median.
// A run's name without the settings that Google Benchmark appends to it
// (BM_ControlHour/3000/0/iterations:1/repeats:3/process_time is BM_ControlHour/3000/0).
std::string BaseName(std::string name) {
  for (;;) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) return name;
    const std::string last = name.substr(slash + 1);
    if (last.find(':') == std::string::npos && last != "real_time" && last != "process_time")
      return name;
    name.erase(slash);
  }
}

struct Results {
  std::map<std::string, Json> runs;

  void Load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return;
    // Google Benchmark writes a spread it cannot compute (the cv of a counter that is 0
    // in every repetition) as NaN, which JSON does not know: it is read as null.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* bad : {"-nan", "nan", "NaN", "-Infinity", "Infinity", "-inf", "inf"}) {
      const std::string token = std::string(": ") + bad;
      for (std::size_t at; (at = text.find(token)) != std::string::npos;)
        text.replace(at + 2, token.size() - 2, "null");
    }
    Json j;
    try {
      j = Json::parse(text);
    } catch (const Json::exception&) {
      std::fprintf(stderr, "bench_table: %s is not benchmark JSON\n", path.c_str());
      return;
    }
    for (const Json& b : j.value("benchmarks", Json::array())) {
      const std::string name = BaseName(b.value("run_name", b.value("name", std::string())));
      const std::string aggregate = b.value("aggregate_name", std::string());
      // A median wins over a single run of the same name (every benchmark has a name of
      // its own, rounds taken in turn included).
      auto it = runs.find(name);
      const bool median = aggregate == "median";
      if (it == runs.end() || (median && it->second.value("aggregate_name", "") != "median")) {
        if (median || aggregate.empty()) runs[name] = b;
      }
    }
  }

  static double Nanoseconds(const Json& b, const std::string& key) {
    double scale = 1;
    const std::string unit = b.value("time_unit", std::string("ns"));
    if (unit == "us") scale = 1e3;
    if (unit == "ms") scale = 1e6;
    if (unit == "s") scale = 1e9;
    return b.at(key).get<double>() * scale;
  }

  // `what` is "cpu" or "real" (time per iteration, ns) or a counter's name.
  std::optional<double> get(const std::string& name, const std::string& what) const {
    auto it = runs.find(name);
    if (it == runs.end()) return std::nullopt;
    const Json& b = it->second;
    if (what == "cpu") return Nanoseconds(b, "cpu_time");
    if (what == "real") return Nanoseconds(b, "real_time");
    if (!b.contains(what)) return std::nullopt;
    return b.at(what).get<double>();
  }
};

// A part taken off a figure: `count` (a counter of the figure's own benchmark) times the
// CPU time per iteration of `bench`, multiplied by `scale` (the log lines of a figure).
struct Less {
  const char* count = nullptr;
  const char* bench = nullptr;
  double scale = 1;
};

struct Side {
  const char* label;
  const char* bench;
  const char* what;
  double scale = 1;  // the value is multiplied by this (a day's time per tick: 1/86400)
  Less less = {};    // then this is taken off it
};

// A side's value, or nothing when a benchmark it needs was not run.
std::optional<double> Value(const Results& r, const Side& side) {
  const auto v = r.get(side.bench, side.what);
  if (!v) return std::nullopt;
  if (!side.less.count) return *v * side.scale;
  const auto count = r.get(side.bench, side.less.count);
  const auto each = r.get(side.less.bench, "cpu");
  if (!count || !each) return std::nullopt;
  return *v * side.scale - *count * *each * side.less.scale;
}

struct Row {
  Side figure;
  Side anchor;
  const char* bound;  // what the ratio must keep
  // Both sides were taken in rounds, one after the other (BENCH/0, BENCH/1, ...): the
  // ratio is the median of the rounds' ratios, so that a moment in which a shared machine
  // was busy weighs on both sides of its round alike; each value is its rounds' median.
  bool paired = false;
  // The bound is on the value itself (the anchor shows what plain Qt gives in the same
  // run), so no ratio is shown; a share of time in per cent rather than a time.
  bool absolute = false;
  bool percent = false;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
  std::optional<double> figure;
  std::optional<double> anchor;
  std::optional<double> ratio;
};

Figures Compute(const Results& r, const Row& row) {
  if (!row.paired) {
    Figures f{Value(r, row.figure), Value(r, row.anchor), std::nullopt};
    if (f.figure && f.anchor) f.ratio = *f.figure / *f.anchor;
    return f;
  }
  std::vector<double> figures, anchors, ratios;
  for (int round = 0;; ++round) {
    const std::string suffix = "/" + std::to_string(round);
    const std::string figureBench = row.figure.bench + suffix;
    const std::string anchorBench = row.anchor.bench + suffix;
    Side figure = row.figure, anchor = row.anchor;
    figure.bench = figureBench.c_str();
    anchor.bench = anchorBench.c_str();
    const auto f = Value(r, figure);
    const auto a = Value(r, anchor);
    if (!f && !a) break;
    if (f) figures.push_back(*f);
    if (a) anchors.push_back(*a);
    if (f && a) ratios.push_back(*f / *a);
  }
  Figures out;
  if (!figures.empty()) out.figure = Median(figures);
  if (!anchors.empty()) out.anchor = Median(anchors);
  if (!ratios.empty()) out.ratio = Median(ratios);
  return out;
}

std::string Number(double v) {
  char buf[64];
  const double size = std::fabs(v);  // a drift may be negative
  if (size >= 1e6)
    std::snprintf(buf, sizeof buf, "%.2f ms", v / 1e6);
  else if (size >= 1e3)
    std::snprintf(buf, sizeof buf, "%.2f us", v / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.1f ns", v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  Results r;
  for (int i = 1; i < argc; ++i) r.Load(argv[i]);

  const double perTick = 1.0 / 86400;
  const Row rows[] = {
      {{"steady tick", "BM_SteadyTick", "cpu"},
       {"Qt's empty processEvents()", "BM_QtEmptyProcessEvents", "cpu"},
       "<= 0.2"},
      {{"steady tick", "BM_SteadyTick", "cpu"},
       {"a Qt timer dispatch", "BM_QtTimerDispatch", "cpu"},
       ""},
      {{"untraced virtual day, per tick", "BM_VirtualDayUntraced", "cpu", perTick},
       {"steady tick", "BM_SteadyTick", "cpu"},
       "<= 2"},
      {{"untraced virtual day, per tick, less its log lines",
        "BM_VirtualDayUntraced",
        "cpu",
        perTick,
        {"log_lines_per_day", "BM_LogLine/1", perTick}},
       {"steady tick", "BM_SteadyTick", "cpu"},
       ""},
      {{"probe tick, with its log line", "BM_NonSteadyTick/0", "cpu"},
       {"steady tick", "BM_SteadyTick", "cpu"},
       ""},
      {{"served write request tick, with the screen's part", "BM_NonSteadyTick/1", "cpu"},
       {"steady tick", "BM_SteadyTick", "cpu"},
       ""},
      {{"the screen's part of a request", "BM_NonSteadyTick/2", "cpu"},
       {"steady tick", "BM_SteadyTick", "cpu"},
       ""},
      {{"traced virtual panel day", "BM_PanelDayTraced", "real"},
       {"untraced virtual panel day", "BM_PanelDayUntraced", "real"},
       "<= 2"},
      {{"CPU per control-hour, 3000 controls", "BM_ControlHour/3000/0", "per_control_hour", 1e9},
       {"CPU per control-hour, 1 control", "BM_ControlHour/1/0", "per_control_hour", 1e9},
       "<= 1.2"},
      {{"user CPU per control-hour, 3000 controls", "BM_ControlHour/3000/0",
        "user_per_control_hour", 1e9},
       {"user CPU per control-hour, 1 control", "BM_ControlHour/1/0", "user_per_control_hour", 1e9},
       ""},
      {{"system CPU per control-hour, 3000 controls", "BM_ControlHour/3000/0",
        "system_per_control_hour", 1e9},
       {"system CPU per control-hour, 1 control", "BM_ControlHour/1/0", "system_per_control_hour",
        1e9},
       ""},
      {{"CPU per control-hour less its log lines, 3000",
        "BM_ControlHour/3000/0",
        "per_control_hour",
        1e9,
        {"log_lines_per_control_hour", "BM_LogLine/3000"}},
       {"CPU per control-hour less its log lines, 1",
        "BM_ControlHour/1/0",
        "per_control_hour",
        1e9,
        {"log_lines_per_control_hour", "BM_LogLine/1"}},
       ""},
      {{"log line, 3000 files", "BM_LogLine/3000", "cpu"},
       {"log line, 1 file", "BM_LogLine/1", "cpu"},
       ""},
      {{"steady tick, MQTT store", "BM_SteadyTick/mqtt", "cpu"},
       {"steady tick, in-memory store", "BM_SteadyTick/memory", "cpu"},
       "<= 1.3",
       true},
      {{"heartbeat, device server p50", "BM_Heartbeat", "version/server_p50_us", 1e3},
       {"bare libmodbus read p50", "BM_Heartbeat", "version/bare_p50_us", 1e3},
       "<= 1.05"},
      {{"heartbeat, control p50", "BM_Heartbeat", "version/control_p50_us", 1e3},
       {"bare read + log line p50", "BM_Heartbeat", "version/bare+log_p50_us", 1e3},
       "<= 1.1"},
      {{"write request, device server p50", "BM_WriteRequest", "settemp/server_p50_us", 1e3},
       {"bare libmodbus read + write p50", "BM_WriteRequest", "settemp/bare_p50_us", 1e3},
       "<= 1.05"},
      {{"write request, control p50", "BM_WriteRequest", "settemp/control_p50_us", 1e3},
       {"bare libmodbus read + write p50", "BM_WriteRequest", "settemp/bare_p50_us", 1e3},
       ""},
      {.figure = {"Qt loop, 1000 controls: GUI thread blocked", "BM_QtLoopCost/controls",
                  "blocked_percent"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "blocked_percent"},
       .bound = "value <= 2 %",
       .absolute = true,
       .percent = true},
      {.figure = {"Qt loop, 1000 controls: posted event's wait p99", "BM_QtLoopCost/controls",
                  "posted_wait_p99_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "posted_wait_p99_ns"},
       .bound = "value <= 0.5 ms",
       .absolute = true},
      {.figure = {"Qt loop, 1000 controls: tick lateness max", "BM_QtLoopCost/controls",
                  "tick_lateness_max_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "tick_lateness_max_ns"},
       .bound = "value <= 1.2 ms",
       .absolute = true},
      {.figure = {"Qt loop, 1000 controls: tick lateness p99", "BM_QtLoopCost/controls",
                  "tick_lateness_p99_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "tick_lateness_p99_ns"},
       .bound = "",
       .absolute = true},
      {.figure = {"Qt loop, 1000 controls: drift over the run, mean", "BM_QtLoopCost/controls",
                  "drift_mean_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "drift_mean_ns"},
       .bound = "none",
       .absolute = true},
      {.figure = {"Qt loop, 1000 controls: drift over the run, max", "BM_QtLoopCost/controls",
                  "drift_max_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "drift_max_ns"},
       .bound = "none",
       .absolute = true},
      {.figure = {"Qt loop, 1000 Timers: tick lateness max", "BM_QtLoopCost/timers",
                  "tick_lateness_max_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "tick_lateness_max_ns"},
       .bound = "value <= 1.2 ms",
       .absolute = true},
      {.figure = {"Qt loop, 1000 Timers: tick lateness p99", "BM_QtLoopCost/timers",
                  "tick_lateness_p99_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "tick_lateness_p99_ns"},
       .bound = "",
       .absolute = true},
      {.figure = {"Qt loop, 1000 Timers: drift over the run, mean", "BM_QtLoopCost/timers",
                  "drift_mean_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "drift_mean_ns"},
       .bound = "none",
       .absolute = true},
      {.figure = {"Qt loop, 1000 Timers: drift over the run, max", "BM_QtLoopCost/timers",
                  "drift_max_ns"},
       .anchor = {"1000 QTimers", "BM_QtLoopCost/qtimers", "drift_max_ns"},
       .bound = "none",
       .absolute = true},
      {{"--gui start-up, 1000 units", "BM_GuiStartup/1000", "real"},
       {"--gui start-up, 100 units", "BM_GuiStartup/100", "real"},
       "<= 15",
       true},
      // Real time beside stopped simulators: the bound is on the value itself.
      {{"largest tick gap, 5 healthy controls beside 5 on a stopped simulator", "BM_HungUnits/5",
        "gap_max_ms", 1e6},
       {"the same 5 on a panel of their own", "BM_HungUnits/5", "anchor_gap_max_ms", 1e6},
       "value <= 1050 ms"},
      {{"longest wait for a command's answer, beside 5 stopped units", "BM_HungUnits/5",
        "answer_max_ms", 1e6},
       {"the same, 5 healthy units alone", "BM_HungUnits/5", "anchor_answer_max_ms", 1e6},
       "value <= 50 ms"},
      {{"largest tick gap, 1 healthy control beside 100 behind one stopped simulator",
        "BM_HungUnits/100", "gap_max_ms", 1e6},
       {"the same control on a panel of its own", "BM_HungUnits/100", "anchor_gap_max_ms", 1e6},
       "value <= 1050 ms"},
      {{"stop with the calls of 100 stopped units waiting", "BM_HungUnits/100", "stop_ms", 1e6},
       {"stop of the healthy control alone", "BM_HungUnits/100", "anchor_stop_ms", 1e6},
       "value <= 4 s"},
      {{"CPU per wall second, 1000 units", "BM_UnitsWallCpu", "cpu"},
       {"CPU per wall second, 1000 QTimers", "BM_QTimersWallCpu", "cpu"},
       "<= 2",
       true},
      // The floor that the event log sets: the same QTimers, each writing a probe's line
      // every 30th time it fires, as each connected unit must.
      {{"CPU per wall second, 1000 units", "BM_UnitsWallCpu", "cpu"},
       {"1000 QTimers writing the probes' log lines", "BM_LogFloorWallCpu", "cpu"},
       "",
       true},
      {{"1000 QTimers writing the probes' log lines", "BM_LogFloorWallCpu", "cpu"},
       {"CPU per wall second, 1000 QTimers", "BM_QTimersWallCpu", "cpu"},
       "",
       true},
  };

  std::printf("| figure | value | anchor (same run) | value | ratio | bound |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    const Figures f = Compute(r, row);
    const auto shown = [&row](const std::optional<double>& v) {
      if (!v) return std::string("not run");
      if (!row.percent) return Number(*v);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f %%", *v);
      return std::string(buf);
    };
    char ratio[32] = "-";
    if (f.ratio && !row.absolute) std::snprintf(ratio, sizeof ratio, "%.2f", *f.ratio);
    std::printf("| %s | %s | %s | %s | %s | %s |\n", row.figure.label, shown(f.figure).c_str(),
                row.anchor.label, shown(f.anchor).c_str(), ratio, row.bound);
  }
  // Counts, which have no anchor: per steady tick, and the log lines taken off above.
  struct Count {
    const char* label;
    const char* bench;
    const char* counter;
  };
  const Count counts[] = {
      {"steady tick", "BM_SteadyTick", "allocations_per_tick"},
      {"steady tick", "BM_SteadyTick", "store_reads_per_tick"},
      {"steady tick", "BM_SteadyTick", "store_writes_per_tick"},
      {"untraced virtual day", "BM_VirtualDayUntraced", "log_lines_per_day"},
      {"control-hour, 1 control", "BM_ControlHour/1/0", "log_lines_per_control_hour"},
      {"control-hour, 3000 controls", "BM_ControlHour/3000/0", "log_lines_per_control_hour"},
      {"5 + 5 units, stopped ones", "BM_HungUnits/5", "stopped_units_disturbed"},
      {"100 + 1 units, stopped ones", "BM_HungUnits/100", "stopped_units_disturbed"},
      {"5 + 5 units, stopped ones", "BM_HungUnits/5", "stopped_units_timed_out"},
      {"100 + 1 units, stopped ones", "BM_HungUnits/100", "stopped_units_timed_out"},
      {"Qt loop, 1000 controls", "BM_QtLoopCost/controls", "ticks_over_1_2_ms"},
      {"Qt loop, 1000 Timers", "BM_QtLoopCost/timers", "ticks_over_1_2_ms"},
      {"Qt loop, 1000 QTimers", "BM_QtLoopCost/qtimers", "ticks_over_1_2_ms"},
      {"Qt loop, 1000 controls", "BM_QtLoopCost/controls", "late_after_work"},
      {"Qt loop, 1000 controls", "BM_QtLoopCost/controls", "late_woken_late"},
      {"Qt loop, 1000 QTimers", "BM_QtLoopCost/qtimers", "late_woken_late"},
  };
  for (const Count& c : counts) {
    if (const auto v = r.get(c.bench, c.counter))
      std::printf("| %s: %s | %.2f | | | | |\n", c.label, c.counter, *v);
  }
  return 0;
}
