// tarvik-soak: runs the panel in virtual time on a seeded plan of faults and requests,
// checks its trace as it streams out, and runs it again to compare the traces' hashes; the
// memory the panel held at the end is compared with what it held after the first virtual
// hour. Exit status 0 when every check holds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "soak_plan.h"
#include "trace_check.h"

namespace {

using tarvik::soak::CheckResult;
using tarvik::soak::Plan;

struct Run {
  int status = -1;
  long maxRssKb = 0;          // the most the panel held in the whole run
  long halfwayMaxRssKb = -1;  // the most it held up to the middle of the plan
  uint64_t hash = tarvik::soak::kFnvStart;
  uint64_t lines = 0;
};

// The most memory the process has held so far (VmHWM), or -1.
long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The virtual time of a trace line ({"t":N,...}), or -1.
int64_t LineTime(std::string_view text) {
  if (text.rfind("{\"t\":", 0) != 0) return -1;
  int64_t t = 0;
  for (std::size_t i = 5; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    t = t * 10 + (text[i] - '0');
  return t;
}

// Starts the panel on `script` and hands every line of its trace to `onLine`. The memory
// it holds is taken when its trace passes `halfway` (virtual ms) and at its end: memory
// that grows with the run shows between the two, while what a panel takes once in its
// first hours (the script parsed whole at the start, buffers reaching their size) lies
// before the first.
Run RunPanel(const std::string& panel, const std::filesystem::path& script,
             const std::filesystem::path& appDir, int64_t halfway,
             const std::function<void(std::string_view)>& onLine) {
  Run run;
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string s = script.string(), a = appDir.string();
    ::execl(panel.c_str(), panel.c_str(), "--virtual", "--script", s.c_str(), "--app-dir",
            a.c_str(), static_cast<char*>(nullptr));
    std::perror("exec");
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string pending;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view text(pending.data() + start, nl - start);
      run.hash = tarvik::soak::Fnv1a(tarvik::soak::Fnv1a(run.hash, text), "\n");
      ++run.lines;
      if (run.halfwayMaxRssKb < 0 && LineTime(text) >= halfway)
        run.halfwayMaxRssKb = PeakRssKb(pid);
      onLine(text);
    }
    pending.erase(0, start);
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.maxRssKb = usage.ru_maxrss;
  return run;
}

std::filesystem::path WriteScript(const std::filesystem::path& dir, const std::string& name,
                                  const Plan& plan) {
  const auto path = dir / name;
  std::ofstream(path) << plan.script;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Soak: the panel in virtual time under seeded random faults, checked from its trace"};
  std::string panel;
  std::string work;
  int controls = 100;
  int hours = 24;
  uint64_t seed = 1;
  app.add_option("--panel", panel, "the tarvik-panel program")->required();
  app.add_option("--work", work, "a folder for the scripts and the log files")->required();
  app.add_option("--controls", controls, "controls on the panel (default 100)")
      ->check(CLI::Range(1, 30000));
  app.add_option("--hours", hours, "virtual hours of faults (default 24)")
      ->check(CLI::Range(1, 1000));
  app.add_option("--seed", seed, "the seed of the plan (default 1)");
  CLI11_PARSE(app, argc, argv);

  namespace fs = std::filesystem;
  const fs::path dir = fs::absolute(work);
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  const Plan plan = tarvik::soak::MakePlan(controls, hours, seed);
  const auto script = WriteScript(dir, "soak.scn", plan);
  const fs::path appDir = dir / "run" / "Ocx";

  std::cout << "soak: " << controls << " controls, " << hours << " virtual hours, seed " << seed
            << ": " << plan.faults << " fault changes, " << plan.requests.size() << " requests\n";
  tarvik::soak::TraceCheck check(plan, controls);
  const int64_t halfway = int64_t{hours} * 3'600'000 / 2;
  const Run first =
      RunPanel(panel, script, appDir, halfway, [&](std::string_view l) { check.Line(l); });
  CheckResult result = check.Finish();
  const Run second = RunPanel(panel, script, appDir, halfway, [](std::string_view) {});

  std::cout << "trace: " << first.lines << " lines\ntransitions of _hm_zustand:";
  for (const auto& [ft, n] : result.transitions)
    std::cout << " " << ft.first << "->" << ft.second << " x" << n;
  std::cout << "\nrequests served: " << result.served << " of " << result.requests
            << "\nfailed store calls: " << result.storeErrors
            << ", reports handed over: " << result.reports << " (" << result.reportKinds
            << " kinds, " << result.reportLinesShown
            << " shown by the panel's view before its totals)\n";
  std::printf("max RSS: half way %ld KiB, whole run %ld KiB (%.3f)\n", first.halfwayMaxRssKb,
              first.maxRssKb,
              first.halfwayMaxRssKb > 0
                  ? static_cast<double>(first.maxRssKb) / first.halfwayMaxRssKb
                  : 0.0);
  std::printf("trace hash: %016llx, again %016llx\n", static_cast<unsigned long long>(first.hash),
              static_cast<unsigned long long>(second.hash));

  if (first.status != 0 || second.status != 0)
    result.failures.push_back("the panel ended with status " + std::to_string(first.status) + "/" +
                              std::to_string(second.status));
  if (first.hash != second.hash || first.lines != second.lines)
    result.failures.push_back("the same seed gave another trace");
  if (first.halfwayMaxRssKb <= 0 || first.maxRssKb > first.halfwayMaxRssKb * 11 / 10)
    result.failures.push_back("memory grew by more than 10 % in the second half of the run");
  for (const std::string& f : result.failures) std::cout << "FAIL " << f << "\n";
  std::cout << (result.Ok() ? "soak passed\n" : "soak FAILED\n");
  return result.Ok() ? 0 : 1;
}
