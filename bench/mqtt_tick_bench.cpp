// The steady supervision tick (connected, countdown running, no requests) with the store
// on an MQTT broker against the in-memory store, in the same run: five rounds, each the
// in-memory store and then the MQTT store (BM_SteadyTick/memory/N, BM_SteadyTick/mqtt/N),
// which bench_table pairs round by round. The MQTT store answers every read from its local copy;
// what it adds to a tick is looking at its queue, and its operator view fed from the surface
// as the panel feeds it (a change goes out, an unchanged text costs a comparison). A broker of its own is started on a free port and
// stopped at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "control/tarvik_impl.h"
#include "tarvik/mqtt/mqtt_store.h"
#include "tarvik/simulated_unit.h"
#include "tarvik/tarvik.h"

namespace tarvik {

// Reaches the state record to hold the countdown, so that every measured tick is a
// steady one (otherwise every 30th tick would probe the unit).
struct TarvikTestAccess {
  static TarvikState& State(Tarvik& t) { return TarvikImpl::Of(t); }
};

namespace {

// A folder of its own (made in main): benchmarks running side by side must not share one.
std::filesystem::path kDir;
uint16_t brokerPort = 0;

void BM_SteadyTick(benchmark::State& state, bool mqtt) {
  Module module;
  VirtualLoop loop;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  module.SetApplicationPath((kDir / "Ocx").string());
  mqtt::MqttStore* broker = nullptr;
  if (mqtt) {
    module.SetStoreFactory([&]() -> std::unique_ptr<ProcessVariables> {
      mqtt::MqttSettings s;
      s.port = brokerPort;
      s.prefix = "bench";
      s.panelName = "bench-" + std::to_string(state.threads()) + std::to_string(std::rand());
      s.units = {{"M1", 1}};
      auto store = std::make_unique<mqtt::MqttStore>(s);
      broker = store.get();
      return store;
    });
  }
  module.GetProcessVariables();
  if (broker && !broker->WaitReady(std::chrono::seconds(10))) {
    state.SkipWithError("the MQTT store did not get ready");
    return;
  }
  RegisterSimulatedUnits(module, [&](Millis d) { loop.Consume(d); });
  auto control = Tarvik::Create(site, module);
  // The operator's view fed from the surface, as the panel feeds it.
  std::optional<mqtt::ViewFollower> follower;
  if (broker) {
    follower.emplace(broker->View(), [&]() -> const TarvikState* { return &control->State(); });
    control->SetSurfaceObserver(&*follower);
  }
  control->Init(1, 0, "M1", true);
  loop.RunUntil(Millis(4500));  // connected, first connected tick done
  auto& record = TarvikTestAccess::State(*control);
  for (auto _ : state) {
    record.Restzeit = 30.0;
    loop.RunFor(Millis(1000));  // exactly one tick
  }
  if (record.KommZustand != kVerbunden) state.SkipWithError("the control is not connected");
  control.reset();
}
// One read of a variable nobody changes, the store alone.
void BM_ReadValue(benchmark::State& state, bool mqtt) {
  const std::string name = ProcessVariableName("M1", 1, "_hm_send");
  std::unique_ptr<ProcessVariables> store;
  if (mqtt) {
    mqtt::MqttSettings s;
    s.port = brokerPort;
    s.prefix = "bench-read";
    s.panelName = "bench-read-" + std::to_string(std::rand());
    s.units = {{"M1", 1}};
    auto m = std::make_unique<mqtt::MqttStore>(s);
    if (!m->WaitReady(std::chrono::seconds(10))) {
      state.SkipWithError("the MQTT store did not get ready");
      return;
    }
    store = std::move(m);
  } else {
    store = std::make_unique<MemoryProcessVariables>();
  }
  store->WriteValue(name, Variant::Integer(0));
  for (auto _ : state) benchmark::DoNotOptimize(store->ReadValue(name));
}

std::string BrokerCommand(const char* what) {
  return std::string(TARVIK_BROKER_SCRIPT) + " " + what + " " + (kDir / "broker").string();
}

}  // namespace
}  // namespace tarvik

int main(int argc, char** argv) {
  using namespace tarvik;
  // Taken in turn, so that the two of a round see the same load of a shared machine.
  for (int round = 0; round < 5; ++round) {
    for (bool mqtt : {false, true}) {
      const std::string name = std::string(mqtt ? "BM_SteadyTick/mqtt/" : "BM_SteadyTick/memory/") +
                               std::to_string(round);
      benchmark::RegisterBenchmark(name.c_str(), BM_SteadyTick, mqtt);
    }
  }
  for (bool mqtt : {false, true}) {
    benchmark::RegisterBenchmark(mqtt ? "BM_ReadValue/mqtt" : "BM_ReadValue/memory", BM_ReadValue,
                                 mqtt);
  }
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarvik-mqtt-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  kDir = pattern;
  if (std::system(BrokerCommand("start").c_str()) != 0) {
    std::fprintf(stderr, "mqtt_tick_bench: no broker\n");
    return 1;
  }
  std::ifstream(kDir / "broker" / "port") >> brokerPort;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(BrokerCommand("stop").c_str());
  std::filesystem::remove_all(kDir);
  return 0;
}
