// What a panel of many units costs in real time, beside what as many plain timers cost:
// the panel (`tarvik-panel --units 1-COUNT --no-stdin`, the built-in units, as a service
// runs it), the anchor (thousand_qtimers: COUNT QTimers of 1000 ms with a trivial slot)
// and the log's floor (the same QTimers, each also writing a probe's log line at every
// 30th time it fires, as a connected unit's probe does: what any panel of COUNT units
// pays for the event log) run side by side. Once the panel is up and all have warmed up,
// the CPU time of each process (all its threads, from the kernel's clock of the process)
// is read at the start and the end of each round of the same wall time. Each round gives
// the CPU per wall second of each and the ratios; the output is JSON in the benchmark
// programs' shape, for the table of scripts/bench.sh (BM_UnitsWallCpu/R beside
// BM_QTimersWallCpu/R and BM_LogFloorWallCpu/R). A round of 30 s holds one probe of
// every unit, whose lines the panel writes in one burst: rounds of other lengths hold
// one burst or none.
//
// A plain program rather than a Google Benchmark: it measures other processes over long
// stretches of wall time, not the repeated cost of a call. The panel's start-up lies
// outside the rounds.
//
//   units_cpu [--count N] [--warmup S] [--seconds S] [--rounds R] [--out FILE.json]
//             [--panel PATH] [--anchor PATH]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Options {
  int count = 1000;
  double warmup = 10;
  double seconds = 30;
  int rounds = 3;
  std::string out;
  std::string panel = TARVIK_PANEL_PATH;
  std::string anchor = TARVIK_ANCHOR_PATH;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "units_cpu: %s\n", what.c_str());
  std::exit(1);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Fail("missing the value of " + a);
    const char* v = argv[++i];
    if (a == "--count")
      o.count = std::atoi(v);
    else if (a == "--warmup")
      o.warmup = std::atof(v);
    else if (a == "--seconds")
      o.seconds = std::atof(v);
    else if (a == "--rounds")
      o.rounds = std::atoi(v);
    else if (a == "--out")
      o.out = v;
    else if (a == "--panel")
      o.panel = v;
    else if (a == "--anchor")
      o.anchor = v;
    else
      Fail("unknown option " + a);
  }
  if (o.count < 1 || o.count > 32767 || o.rounds < 1 || o.seconds <= 0 || o.warmup < 0)
    Fail("--count 1..32767, --rounds >= 1, --seconds > 0, --warmup >= 0");
  return o;
}

// A child process with its standard output in a file, killed and reaped at the end.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& outFile) {
    pid_ = ::fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
      const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_RDWR);
      if (fd < 0 || null < 0) ::_exit(127);
      ::dup2(null, STDIN_FILENO);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (::clock_getcpuclockid(pid_, &clock_) != 0) Fail("no CPU clock of " + args[0]);
  }
  ~Child() {
    if (reaped_) return;
    ::kill(pid_, SIGTERM);
    // A panel tears its controls down at SIGTERM; one that does not end in time is killed.
    for (int i = 0; i < 100 && Running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether it still runs; one that ended is reaped here.
  bool Running() {
    if (reaped_) return false;
    int status = 0;
    reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return !reaped_;
  }
  // CPU time of every thread of the process so far, exited ones included, in ns.
  double CpuNs() const {
    timespec ts{};
    if (::clock_gettime(clock_, &ts) != 0) Fail("the process's CPU clock");
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
  }
  // Context switches of its threads so far (each wake-up of a sleeping thread is one).
  long Switches() const {
    long total = 0;
    const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream status(dir + "/" + e->d_name + "/status");
      for (std::string line; std::getline(status, line);) {
        long n = 0;
        if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &n) == 1 ||
            std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %ld", &n) == 1)
          total += n;
      }
    }
    ::closedir(d);
    return total;
  }

 private:
  pid_t pid_ = -1;
  clockid_t clock_{};
  bool reaped_ = false;
};

long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

bool FileHas(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

struct Sample {
  Clock::time_point at;
  double panelCpu, anchorCpu, floorCpu;
  long panelSwitches, anchorSwitches, floorSwitches;
  long panelOutput;
};

Sample Take(const Child& panel, const Child& anchor, const Child& floor,
            const std::string& panelOut) {
  return {Clock::now(),      panel.CpuNs(),     anchor.CpuNs(),   floor.CpuNs(),
          panel.Switches(),  anchor.Switches(), floor.Switches(), FileSize(panelOut)};
}

Json Entry(const std::string& name, double cpuPerSecond, double wall, double switchesPerSecond) {
  return Json{{"name", name},
              {"run_name", name},
              {"run_type", "iteration"},
              {"iterations", 1},
              {"real_time", wall * 1e9},
              {"cpu_time", cpuPerSecond},
              {"time_unit", "ns"},
              {"switches_per_second", switchesPerSecond}};
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  char workTemplate[] = "/tmp/tarvik-units-cpu-XXXXXX";
  if (!::mkdtemp(workTemplate)) Fail("no work folder");
  const std::string work = workTemplate;
  const std::string panelOut = work + "/panel.out";
  Json benchmarks = Json::array();
  int status = 0;
  {
    const std::string units = "1-" + std::to_string(o.count);
    // They start together, as services of one machine would; the anchors' timers are up
    // at once, the panel's when its last unit is. The floor's lines go to the file
    // system of the panel's.
    Child anchor({o.anchor, std::to_string(o.count)}, work + "/anchor.out");
    std::filesystem::create_directory(work + "/floor");
    Child floor({o.anchor, std::to_string(o.count), "--log-folder", work + "/floor"},
                work + "/floor.out");
    Child panel({o.panel, "--units", units, "--no-stdin", "--app-dir", work + "/Ocx"}, panelOut);
    const Clock::time_point started = Clock::now();
    while (!FileHas(panelOut, "panel up")) {
      if (!panel.Running()) Fail("the panel stopped before it was up; see " + panelOut);
      if (Clock::now() - started > std::chrono::minutes(2)) Fail("the panel is not up in 2 min");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double upSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::fprintf(stderr, "units_cpu: %d units up in %.2f s; warming up %.0f s\n", o.count,
                 upSeconds, o.warmup);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));

    Sample last = Take(panel, anchor, floor, panelOut);
    for (int round = 0; round < o.rounds; ++round) {
      std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
      const Sample now = Take(panel, anchor, floor, panelOut);
      if (!panel.Running()) Fail("the panel stopped during the rounds; see " + panelOut);
      const double wall = std::chrono::duration<double>(now.at - last.at).count();
      const double panelCpu = (now.panelCpu - last.panelCpu) / wall;
      const double anchorCpu = (now.anchorCpu - last.anchorCpu) / wall;
      const double floorCpu = (now.floorCpu - last.floorCpu) / wall;
      const double panelSwitches = (now.panelSwitches - last.panelSwitches) / wall;
      const double anchorSwitches = (now.anchorSwitches - last.anchorSwitches) / wall;
      const double floorSwitches = (now.floorSwitches - last.floorSwitches) / wall;
      const double output = (now.panelOutput - last.panelOutput) / wall;
      const std::string r = "/" + std::to_string(round);
      Json p = Entry("BM_UnitsWallCpu" + r, panelCpu, wall, panelSwitches);
      p["output_bytes_per_second"] = output;
      benchmarks.push_back(p);
      benchmarks.push_back(Entry("BM_QTimersWallCpu" + r, anchorCpu, wall, anchorSwitches));
      benchmarks.push_back(Entry("BM_LogFloorWallCpu" + r, floorCpu, wall, floorSwitches));
      std::printf(
          "round %d, %.1f s: panel %.3f ms CPU per wall second (%.0f switches/s, %.0f bytes of "
          "output/s), %d QTimers %.3f ms/s (%.0f switches/s), the same with the log's lines "
          "%.3f ms/s (%.0f switches/s); panel / QTimers %.2f, panel / log floor %.2f\n",
          round, wall, panelCpu / 1e6, panelSwitches, output, o.count, anchorCpu / 1e6,
          anchorSwitches, floorCpu / 1e6, floorSwitches,
          anchorCpu > 0 ? panelCpu / anchorCpu : 0.0, floorCpu > 0 ? panelCpu / floorCpu : 0.0);
      std::fflush(stdout);
      last = now;
    }
    if (!anchor.Running() || !floor.Running()) {
      std::fprintf(stderr, "units_cpu: an anchor stopped; see %s/anchor.out and floor.out\n",
                   work.c_str());
      status = 1;
    }
  }
  const Json doc{{"context", {{"units", o.count}, {"seconds", o.seconds}}},
                 {"benchmarks", benchmarks}};
  if (!o.out.empty()) {
    std::ofstream out(o.out);
    out << doc.dump(2) << '\n';
    if (!out) Fail("cannot write " + o.out);
  }
  std::filesystem::remove_all(work);
  return status;
}
