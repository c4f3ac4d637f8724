// The Modbus device server against hotmelt-sim over loopback, beside a bare libmodbus
// client in the same run: what the server's item mapping, variant conversion and link
// guard add to a request. A heartbeat's read of Version (2 input registers), and a write
// request's device part (read the 30 set temperatures, write them back).
//
// The same two through the whole stack: a control whose module creates the Modbus
// server, connected to the simulator, its heartbeat probe (with its log line) and its
// order processing serving one write request (the store's flag and array, the device
// read and write, the acknowledgement). The control sits on a virtual clock that the
// benchmark never moves on, so none of its timers fires in between; the device calls
// block for real all the same.
//
// The heartbeat has a fourth contender, the control's own floor: a bare read and one
// line of the probe's log line's length appended to a file with open, write and close,
// as the control's log does for every line.
//
// The contenders take turns request by request. The summary after the table gives the
// median and 99th percentile of single requests and the ratios of the control and of
// the server to the bare client, and of the control to that floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/tarvik_impl.h"
#include "sim_process.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"
#include "tarvik/tarvik.h"

namespace tarvik {

// The benchmark calls the probe and order processing directly, one at a time.
struct TarvikTestAccess {
  static bool LebensZeichen(Tarvik& t) { return TarvikImpl::Of(t).LebensZeichen(); }
  static void AuftraegeAbarbeiten(Tarvik& t) { TarvikImpl::Of(t).AuftraegeAbarbeiten(); }
};

}  // namespace tarvik

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kVersion = "HotmeltTest\\Version";
constexpr const char* kSetTemp = "HotmeltTest\\SetTemp";

class CountingMessenger : public tarvik::ErrorMessenger {
 public:
  void ErrMessage(double, const std::string&, const std::string&, std::string, bool) override {
    ++reports;
  }
  int reports = 0;
};

// A control on its own module, connected to the simulator through the Modbus server.
struct ControlHost {
  explicit ControlHost(uint16_t port) {
    char pattern[] = "/tmp/tarvik-bench-XXXXXX";
    dir = mkdtemp(pattern);
    module.SetApplicationPath(dir + "/Ocx");
    module.SetMessengerFactory([this] { return messenger; });
    tarvik::modbus::ModbusConfig config;
    config.port = port;
    tarvik::modbus::RegisterModbusServer(module.Classes(), config);
    control = tarvik::Tarvik::Create(site, module);
    control->Init(2, 1, "M1", true);
    loop.RunUntil(tarvik::Millis(3200));  // the start-up and the first attempt
    Store().WriteValue(Name("_hm_settemp"), SetTemps());
  }
  ~ControlHost() {
    control.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Name(const char* suffix) const {
    return tarvik::ProcessVariableName("M1", 2, suffix);
  }
  tarvik::ProcessVariables& Store() { return module.GetProcessVariables(); }
  static tarvik::Variant SetTemps() {
    tarvik::VariantArray a(tarvik::VarType::Integer, {{0, 29}});
    for (int i = 0; i < 30; ++i)
      a.Set({i}, tarvik::Variant::Integer(static_cast<int16_t>(150 + i)));
    return tarvik::Variant(a);
  }

  std::string dir;
  tarvik::Module module;
  tarvik::VirtualLoop loop;
  tarvik::LanguageTexts texts;
  tarvik::BasicSite site{loop, texts};
  std::shared_ptr<CountingMessenger> messenger = std::make_shared<CountingMessenger>();
  tarvik::Tarvik::Ptr control;
};

// The length of the last line (with its line end) of the newest file under `dir`: the
// control's log line, read after a probe.
std::size_t LastLogLineLength(const std::string& dir) {
  std::filesystem::path newest;
  auto when = std::filesystem::file_time_type::min();
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.last_write_time() >= when) {
      when = e.last_write_time();
      newest = e.path();
    }
  }
  std::ifstream in(newest);
  std::string line;
  std::string last;
  while (std::getline(in, line)) last = line;  // ends in the '\r' of its "\r\n"
  return last.size() + 1;
}

// A log line appended as the control's log appends one: open, write, close.
bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && written;
}

struct Fixture {
  std::unique_ptr<tarvik::modbus::testing::SimProcess> sim;
  std::shared_ptr<tarvik::DeviceDataAccess> server;
  std::unique_ptr<tarvik::modbus::testing::BareClient> bare;
  std::unique_ptr<ControlHost> host;
  std::string anchorLog;   // the floor's log file
  std::string anchorLine;  // as long as the probe's log line
};
Fixture* fixture = nullptr;

// Microseconds of every single request, per contender, for the summary.
std::map<std::string, std::vector<double>> samples;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()));
  return v[at];
}

// One way of making the request: `request` is timed and says whether it succeeded;
// `prepare`, run before it, is not timed.
struct Contender {
  std::string key;
  std::function<bool()> request;
  std::function<void()> prepare = {};
};

// Every iteration makes the request once by each contender, timing each call alone,
// and starts with the next contender each time. Interleaved so, the contenders share
// whatever the machine and the simulator are doing at that moment: run one after the
// other, the ratios would mostly show how the load of the machine changed meanwhile.
void Interleaved(benchmark::State& state, const std::vector<Contender>& contenders) {
  for (const Contender& c : contenders) {
    samples[c.key].clear();
    samples[c.key].reserve(static_cast<std::size_t>(state.max_iterations));
  }
  std::size_t first = 0;
  bool failed = false;
  for (auto _ : state) {
    for (std::size_t k = 0; k < contenders.size() && !failed; ++k) {
      const Contender& c = contenders[(first + k) % contenders.size()];
      if (c.prepare) c.prepare();
      const auto start = Clock::now();
      failed = !c.request();
      samples[c.key].push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (failed) state.SkipWithError((c.key + " failed").c_str());
    }
    if (failed) break;
    first = (first + 1) % contenders.size();
  }
  for (const Contender& c : contenders) {
    state.counters[c.key + "_p50_us"] = Percentile(samples[c.key], 0.50);
    state.counters[c.key + "_p99_us"] = Percentile(samples[c.key], 0.99);
  }
}

// A heartbeat: the control's whole probe (time text, the device read, the judgement,
// its log line), the server's read of the item, and a bare read of the same registers.
void BM_Heartbeat(benchmark::State& state) {
  Interleaved(state,
              {{"version/control",
                [] { return tarvik::TarvikTestAccess::LebensZeichen(*fixture->host->control); }},
               {"version/server",
                [] {
                  const tarvik::Variant v = fixture->server->ValueWithTimeout(kVersion, 3);
                  benchmark::DoNotOptimize(v);
                  return v.IsArray();
                }},
               {"version/bare", [] { return fixture->bare->Read(true, 0, 2).size() == 2; }},
               {"version/bare+log", [] {
                  return fixture->bare->Read(true, 0, 2).size() == 2 &&
                         AppendLine(fixture->anchorLog, fixture->anchorLine);
                }}});
}

// A write request: order processing serving one (the flag is set before each call,
// and the call must have served it: flag reset, still connected), the server's read
// and write of the item, and a bare read and write of the same 30 registers.
void BM_WriteRequest(benchmark::State& state) {
  ControlHost& host = *fixture->host;
  const std::string send = host.Name("_hm_send");
  Interleaved(state, {{"settemp/control",
                       [&] {
                         tarvik::TarvikTestAccess::AuftraegeAbarbeiten(*host.control);
                         return host.Store().ReadValue(send).ToInteger() == 0 &&
                                host.control->State().KommZustand == tarvik::kVerbunden;
                       },
                       [&] { host.Store().WriteValue(send, tarvik::Variant::Integer(-1)); }},
                      {"settemp/server",
                       [] {
                         const tarvik::Variant v = fixture->server->ValueWithTimeout(kSetTemp, 3);
                         fixture->server->PutValueWithTimeout(kSetTemp, 3, v);
                         return true;
                       }},
                      {"settemp/bare", [] {
                         const std::vector<int> read = fixture->bare->Read(false, 100, 30);
                         return read.size() == 30 &&
                                fixture->bare->Write(
                                    100, std::vector<uint16_t>(read.begin(), read.end()));
                       }}});
}

// Each iteration makes a request by each contender.
constexpr int kIterations = 20000;
BENCHMARK(BM_Heartbeat)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_WriteRequest)->Iterations(kIterations)->UseRealTime();

void PrintSummary() {
  std::printf("\n%-40s %10s %10s   %s\n", "request (single, microseconds)", "p50", "p99",
              "ratio to bare: p50   p99");
  const struct {
    const char* label;
    const char* control;
    const char* server;
    const char* bare;
  } rows[] = {
      {"heartbeat: Version (2 input registers)", "version/control", "version/server",
       "version/bare"},
      {"write request: SetTemp read 30 + write 30", "settemp/control", "settemp/server",
       "settemp/bare"},
  };
  for (const auto& r : rows) {
    const double b50 = Percentile(samples[r.bare], 0.50);
    const double b99 = Percentile(samples[r.bare], 0.99);
    std::printf("%s\n", r.label);
    const auto line = [&](const char* what, const char* key) {
      const double p50 = Percentile(samples[key], 0.50);
      const double p99 = Percentile(samples[key], 0.99);
      std::printf("  %-38s %10.1f %10.1f   %18.2f %5.2f\n", what, p50, p99, b50 > 0 ? p50 / b50 : 0,
                  b99 > 0 ? p99 / b99 : 0);
    };
    line("control (whole stack)", r.control);
    line("device server", r.server);
    std::printf("  %-38s %10.1f %10.1f\n", "bare libmodbus", b50, b99);
  }
  const double control = Percentile(samples["version/control"], 0.50);
  const double floor = Percentile(samples["version/bare+log"], 0.50);
  std::printf("heartbeat floor: bare read + a %zu-byte log line (open, write, close)\n",
              fixture->anchorLine.size());
  std::printf("  %-38s %10.1f %10.1f   control / floor p50: %.2f\n", "bare libmodbus + log line",
              floor, Percentile(samples["version/bare+log"], 0.99),
              floor > 0 ? control / floor : 0);
  std::printf("error reports of the control: %d\n", fixture->host->messenger->reports);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture f;
  f.sim = std::make_unique<tarvik::modbus::testing::SimProcess>();
  tarvik::modbus::ModbusConfig config;
  config.port = f.sim->Port();
  f.server = tarvik::modbus::MakeModbusDataAccess(config);
  f.server->Start();
  f.bare = std::make_unique<tarvik::modbus::testing::BareClient>(f.sim->Port());
  try {
    f.server->ValueWithTimeout(kVersion, 3);  // the link is up before the clock runs
  } catch (const tarvik::RuntimeError& e) {
    std::fprintf(stderr, "no link to hotmelt-sim: %s\n", e.Description().c_str());
    return 1;
  }
  f.host = std::make_unique<ControlHost>(f.sim->Port());
  if (f.host->control->State().KommZustand != tarvik::kVerbunden) {
    std::fprintf(stderr, "the control did not connect to hotmelt-sim\n");
    return 1;
  }
  tarvik::TarvikTestAccess::LebensZeichen(*f.host->control);
  f.anchorLine = std::string(LastLogLineLength(f.host->dir) - 1, 'x') + "\n";
  f.anchorLog = f.host->dir + "/floor.log";
  fixture = &f;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  fixture = nullptr;
  return 0;
}
