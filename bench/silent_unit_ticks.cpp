// One silent unit among ten on one panel thread, in real time: ten controls on one
// real-time loop, each on its own hotmelt-sim through the Modbus device server (a device
// per unit), all connected first; then unit 1's simulator stops answering (`hang`) and
// stays so. A tick is seen as the control's read of its state variable; a tick is late
// when it comes more than 50 ms after its time (1000 ms after the end of the tick
// before). Printed: per control the ticks, the late ones and the largest gap, and for
// the nine healthy controls the share of late ticks, the gaps beyond 1050 ms and the
// largest gap. A plain program: one long run.
//
//   silent_unit_ticks [SECONDS]   (default 300)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/tarvik.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kUnits = 10;
constexpr double kTickMs = 1000;
constexpr double kLateMs = 50;

// The in-memory store, noting when each control reads its state variable.
class TickClock : public tarvik::ProcessVariablesWrapper {
 public:
  explicit TickClock(tarvik::ProcessVariables& values) : ProcessVariablesWrapper(values) {
    for (int16_t unit = 1; unit <= kUnits; ++unit) {
      units_[tarvik::ProcessVariableName("M1", unit, "_hm_zustand")] = unit;
    }
  }
  tarvik::Variant ReadValue(const std::string& name) override {
    if (recording) {
      if (auto it = units_.find(name); it != units_.end())
        ticks[it->second].push_back(Clock::now());
    }
    return ProcessVariablesWrapper::ReadValue(name);
  }
  bool recording = false;
  std::map<int16_t, std::vector<Clock::time_point>> ticks;

 private:
  std::map<std::string, int16_t> units_;
};

class CountingMessenger : public tarvik::ErrorMessenger {
 public:
  void ErrMessage(double, const std::string&, const std::string&, std::string, bool) override {
    ++reports;
  }
  int reports = 0;
};

struct Gaps {
  int ticks = 0;
  int late = 0;        // gaps beyond the tick and 50 ms
  double largest = 0;  // ms
};

Gaps Measure(const std::vector<Clock::time_point>& ticks) {
  Gaps g;
  g.ticks = static_cast<int>(ticks.size());
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const double gap = std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count();
    g.largest = std::max(g.largest, gap);
    if (gap > kTickMs + kLateMs) ++g.late;
  }
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (seconds < 10) {
    std::fprintf(stderr, "usage: silent_unit_ticks [SECONDS >= 10]\n");
    return 2;
  }
  std::vector<std::unique_ptr<tarvik::modbus::testing::SimProcess>> sims;
  tarvik::modbus::ModbusDevices devices;
  for (int16_t unit = 1; unit <= kUnits; ++unit) {
    sims.push_back(std::make_unique<tarvik::modbus::testing::SimProcess>());
    devices.SetAddress(unit, "modbus://127.0.0.1:" + std::to_string(sims.back()->Port()));
  }

  char pattern[] = "/tmp/tarvik-silent-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  tarvik::MemoryProcessVariables values;
  TickClock* clock = nullptr;
  auto messenger = std::make_shared<CountingMessenger>();
  tarvik::Module module;
  module.SetApplicationPath(dir + "/Ocx");
  module.SetStoreFactory([&] {
    auto s = std::make_unique<TickClock>(values);
    clock = s.get();
    return s;
  });
  module.SetMessengerFactory([&] { return messenger; });
  tarvik::modbus::RegisterModbusServer(module.Classes(), devices);

  tarvik::RealTimeLoop loop;
  tarvik::LanguageTexts texts;
  tarvik::BasicSite site{loop, texts};
  std::vector<tarvik::Tarvik::Ptr> controls;
  for (int16_t unit = 1; unit <= kUnits; ++unit) {
    controls.push_back(tarvik::Tarvik::Create(site, module));
    controls.back()->Init(unit, 1, "M1", true);
  }
  const auto allConnected = [&] {
    return std::all_of(controls.begin(), controls.end(),
                       [](const auto& c) { return c->State().KommZustand == tarvik::kVerbunden; });
  };
  const auto warmUp = Clock::now() + std::chrono::seconds(20);
  while (!allConnected() && Clock::now() < warmUp) loop.RunFor(tarvik::Millis(100));
  if (!allConnected()) {
    std::fprintf(stderr, "not every control connected\n");
    return 1;
  }

  // A few healthy ticks first, then unit 1 falls silent for the rest of the run.
  clock->recording = true;
  loop.RunFor(tarvik::Millis(5000));
  const auto silentAt = Clock::now();
  sims[0]->Command("hang");
  loop.RunFor(tarvik::Millis(static_cast<int64_t>(seconds) * 1000 - 5000));
  clock->recording = false;

  std::printf("%d s in real time, unit 1 silent from %.1f s; ticks of %d controls\n", seconds, 5.0,
              kUnits);
  std::printf("%-6s %7s %6s %16s %7s\n", "unit", "ticks", "late", "largest gap ms", "state");
  Gaps healthy;
  for (int16_t unit = 1; unit <= kUnits; ++unit) {
    const Gaps g = Measure(clock->ticks[unit]);
    std::printf("%-6d %7d %6d %16.1f %7d\n", unit, g.ticks, g.late, g.largest,
                controls[unit - 1]->State().KommZustand);
    if (unit == 1) continue;
    healthy.ticks += g.ticks;
    healthy.late += g.late;
    healthy.largest = std::max(healthy.largest, g.largest);
  }
  std::printf(
      "healthy units 2-%d: %d ticks, %d late (%.3f %%), largest gap %.1f ms, so the latest tick "
      "came %.1f ms after its time (a tick is late beyond %.0f ms)\n",
      kUnits, healthy.ticks, healthy.late, 100.0 * healthy.late / std::max(1, healthy.ticks),
      healthy.largest, healthy.largest - kTickMs, kLateMs);
  std::printf("unit 1 silent since %.1f s before the end; error reports: %d\n",
              std::chrono::duration<double>(Clock::now() - silentAt).count(), messenger->reports);
  controls.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
