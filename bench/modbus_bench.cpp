// The Modbus device server against hotmelt-sim over loopback, beside a bare libmodbus
// client in the same run: what the server's item mapping, variant conversion and link
// guard add to a request. A heartbeat's read of Version (2 input registers), and a write
// request's device part (read the 30 set temperatures, write them back).
//
// The summary after the table gives the median and 99th percentile of single requests
// and the ratio of the server to the bare client.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kVersion = "HotmeltTest\\Version";
constexpr const char* kSetTemp = "HotmeltTest\\SetTemp";

struct Fixture {
  std::unique_ptr<tarvik::modbus::testing::SimProcess> sim;
  std::shared_ptr<tarvik::DeviceDataAccess> server;
  std::unique_ptr<tarvik::modbus::testing::BareClient> bare;
};
Fixture* fixture = nullptr;

// Microseconds of every single request, per benchmark, for the summary.
std::map<std::string, std::vector<double>> samples;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()));
  return v[at];
}

// Runs `request` once per iteration, timing each one.
template <typename Request>
void Measure(benchmark::State& state, const std::string& name, Request request) {
  std::vector<double>& us = samples[name];
  us.clear();
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!request()) {
      state.SkipWithError("request failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["p50_us"] = Percentile(us, 0.50);
  state.counters["p99_us"] = Percentile(us, 0.99);
}

void BM_VersionRead_DeviceServer(benchmark::State& state) {
  Measure(state, "version/server", [] {
    const tarvik::Variant v = fixture->server->ValueWithTimeout(kVersion, 3);
    benchmark::DoNotOptimize(v);
    return v.isArray();
  });
}

void BM_VersionRead_BareLibmodbus(benchmark::State& state) {
  Measure(state, "version/bare", [] { return fixture->bare->Read(true, 0, 2).size() == 2; });
}

void BM_SetTempReadWrite_DeviceServer(benchmark::State& state) {
  Measure(state, "settemp/server", [] {
    const tarvik::Variant v = fixture->server->ValueWithTimeout(kSetTemp, 3);
    fixture->server->PutValueWithTimeout(kSetTemp, 3, v);
    return true;
  });
}

void BM_SetTempReadWrite_BareLibmodbus(benchmark::State& state) {
  Measure(state, "settemp/bare", [] {
    const std::vector<int> read = fixture->bare->Read(false, 100, 30);
    return read.size() == 30 &&
           fixture->bare->Write(100, std::vector<uint16_t>(read.begin(), read.end()));
  });
}

constexpr int kIterations = 20000;
BENCHMARK(BM_VersionRead_DeviceServer)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_VersionRead_BareLibmodbus)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_SetTempReadWrite_DeviceServer)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_SetTempReadWrite_BareLibmodbus)->Iterations(kIterations)->UseRealTime();

void PrintSummary() {
  std::printf("\n%-40s %10s %10s\n", "request (single, microseconds)", "p50", "p99");
  const struct {
    const char* label;
    const char* server;
    const char* bare;
  } rows[] = {
      {"Version read (2 input registers)", "version/server", "version/bare"},
      {"SetTemp read 30 + write 30", "settemp/server", "settemp/bare"},
  };
  for (const auto& r : rows) {
    const double s50 = Percentile(samples[r.server], 0.50);
    const double s99 = Percentile(samples[r.server], 0.99);
    const double b50 = Percentile(samples[r.bare], 0.50);
    const double b99 = Percentile(samples[r.bare], 0.99);
    std::printf("%-40s\n", r.label);
    std::printf("  %-38s %10.1f %10.1f\n", "device server", s50, s99);
    std::printf("  %-38s %10.1f %10.1f\n", "bare libmodbus", b50, b99);
    std::printf("  %-38s %10.2f %10.2f\n", "ratio server / bare", b50 > 0 ? s50 / b50 : 0,
                b99 > 0 ? s99 / b99 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture f;
  f.sim = std::make_unique<tarvik::modbus::testing::SimProcess>();
  tarvik::modbus::ModbusConfig config;
  config.port = f.sim->port();
  f.server = tarvik::modbus::MakeModbusDataAccess(config);
  f.server->Start();
  f.bare = std::make_unique<tarvik::modbus::testing::BareClient>(f.sim->port());
  try {
    f.server->ValueWithTimeout(kVersion, 3);  // the link is up before the clock runs
  } catch (const tarvik::RuntimeError& e) {
    std::fprintf(stderr, "no link to hotmelt-sim: %s\n", e.description().c_str());
    return 1;
  }
  fixture = &f;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  fixture = nullptr;
  return 0;
}
