/*
 * Runs a panel as a child process, feeds it command lines through a pipe and learns what it does
 * by reading its growing trace file. Nothing happens in the background: traces are read and probes
 * sent only inside Follow, so callers must keep calling it, directly or through FollowUntil,
 * FollowFor or Stop. Each whole trace line goes to Take, which sorts it into per-unit records,
 * answer times and a clock offset. The query methods read that gathered state, and times passed to
 * them as `since` are on the panel's clock, as PanelNow estimates it.
 */
#include "watched_panel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvik::plant {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A request flag as another screen sets it (`write` puts true), or as a control of the
// old kind would read it (-1).
bool IsSet(const std::string& value) { return value == "bool:true" || value == "i16:-1"; }
bool IsReset(const std::string& value) { return value == "bool:false" || value == "i16:0"; }

// The integer of a typed value ("i16:3"), or -1.
int IntegerOf(const std::string& value) {
  // "i16:3" has its colon at 3, so "3" is converted. "bool:true" fails the first-letter test, and
  // missing or overflowing digits make stoi throw; both give -1, as does a genuine "i16:-1".
  const auto colon = value.find(':');
  if (colon == std::string::npos || value.compare(0, 1, "i") != 0) return -1;
  try {
    return std::stoi(value.substr(colon + 1));
  } catch (const std::exception&) {
    return -1;
  }
}

// Whether `name` (a store variable's full name) is the variable `suffix` of control `c`:
// the panel names each unit's variables "...<.mM1_hm_zustand3>".
bool IsVariable(const std::string& name, const std::string& suffix, const std::string& c) {
  // The suffix directly before the number keeps units apart: for control 3 the tail is
  // "_hm_zustand3>", which a name ending in "_hm_zustand13>" does not match.
  const std::string tail = suffix + c + ">";
  return name.size() >= tail.size() &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

int64_t Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

bool ControlSeen::WroteState(int state, int64_t since) const {
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i] == state && statesAt[i] >= since) return true;
  }
  return false;
}

// `ticks` must be in ascending order. With ticks 500, 1000 and 2600, a stretch of 0 to 3000 and a
// limit of 600, the gaps are 500, 500, 1600 and 400: largest 1600, one late. A gap equal to the
// limit is not late.
TickGaps GapsOf(const std::vector<int64_t>& ticks, int64_t from, int64_t to, int64_t limit) {
  TickGaps g;
  int64_t last = from;
  const auto gap = [&](int64_t next) {
    g.largest = std::max(g.largest, next - last);
    g.late += next - last > limit;
    last = next;
  };
  for (int64_t t : ticks) {
    if (t < from || t > to) continue;
    ++g.ticks;
    gap(t);
  }
  gap(to);
  return g;
}

std::string LoopbackDevice(uint16_t port, int id) {
  return "modbus://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(id);
}

WatchedPanel::WatchedPanel(const std::string& panelPath, const fs::path& dir,
                           const std::vector<PanelUnit>& units)
    : dir_(dir) {
  // A command sent to a panel that has just ended must fail, not end the caller.
  ::signal(SIGPIPE, SIG_IGN);
  // A missing directory is no error here. Emptying it matters because Follow could otherwise open
  // an earlier run's trace before the new panel has made its own.
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_);
  const fs::path config = dir_ / "panel.toml";
  {
    // The enclosing block closes the stream, so the configuration is written out before the panel
    // starts.
    std::ofstream c(config);
    c << "name = \"" << dir_.filename().string() << "\"\n"
      << "app_dir = \"" << (dir_ / "Ocx").string() << "\"\n";
    for (const PanelUnit& u : units) {
      c << "[[unit]]\nnumber = " << u.number << "\ndevice = \"" << u.device << "\"\n";
    }
    if (!c) throw std::runtime_error("cannot write " + config.string());
  }
  const std::string trace = (dir_ / "trace").string();
  const std::string out = (dir_ / "panel.out").string();

  int input[2];
  // With O_CLOEXEC the child keeps only the copy made on descriptor 0. Neither it nor a panel
  // started later holds this pipe's write end, so closing `commands_` gives the panel end of
  // input.
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This must follow the opening of descriptor 1: both outputs then share one file offset and do
  // not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args{panelPath, "--config", config.string(), "--trace", trace};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn has
  // returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  start_ = Clock::now();
  const int rc = ::posix_spawn(&pid_, panelPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  commands_ = input[1];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + panelPath);
  }
}

WatchedPanel::~WatchedPanel() {
  // Stop sets `pid_` to -1 once it has reaped the child, so a number the system may have reused is
  // not signalled. The wait leaves no zombie behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (commands_ >= 0) ::close(commands_);
  if (trace_ >= 0) ::close(trace_);
}

void WatchedPanel::Send(const std::string& lines) {
  std::size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = ::write(commands_, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the panel has gone; what it did is in its trace
    done += static_cast<std::size_t>(n);
  }
}

void WatchedPanel::Follow() {
  if (trace_ < 0) {
    // The panel makes its trace file as it starts.
    trace_ = ::open((dir_ / "trace").c_str(), O_RDONLY | O_CLOEXEC);
    if (trace_ < 0) return;
  }
  char chunk[65536];
  for (;;) {
    // At the end of the file read returns 0, and the next call goes on from the same position with
    // whatever was added since.
    const ssize_t n = ::read(trace_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial_.append(chunk, static_cast<std::size_t>(n));
    // Whole lines are taken and the rest stays in `partial_`: a line cut off by the end of a chunk
    // waits there for its newline.
    std::size_t begin = 0;
    for (std::size_t end; (end = partial_.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
      Take(partial_.substr(begin, end - begin));
    }
    partial_.erase(0, begin);
  }
  // This comes after the reading, so an answer just taken in can release the next probe in the
  // same call. One probe at most is out at a time.
  if (probing_ && !probeWaiting_ && Clock::now() >= nextProbe_) {
    probeSent_ = Clock::now();
    probeWaiting_ = true;
    Send("pv get _hm_zustand\n");
  }
}

void WatchedPanel::Take(const std::string& line) {
  // With exceptions off, a malformed line yields a discarded value, which is not an object and is
  // dropped by the next test.
  const Json e = Json::parse(line, nullptr, false);
  if (!e.is_object() || !e.contains("t") || !e["t"].is_number()) return;
  const int64_t t = e["t"].get<int64_t>();
  // A line with t=100 seen at 120 gives 20; one with t=190 seen at 205 lowers it to 15; a later
  // delay of 30 changes nothing.
  offset_ = std::min(offset_, Ms(Clock::now() - start_) - t);
  const std::string ev = e.value("ev", "");
  if (ev == "value") {
    if (probeWaiting_ && e.value("what", "") == "pv _hm_zustand") {
      const auto now = Clock::now();
      answerTimes_.push_back(std::chrono::duration<double, std::milli>(now - probeSent_).count());
      probeWaiting_ = false;
      // The period counts from the sending, not the answer. With a period of 100, a probe sent at
      // 1000 and answered at 1030 is followed at 1100; if answered at 1250, the next is due at
      // once.
      nextProbe_ = probeSent_ + probePeriod_;
    }
    return;
  }
  const std::string c = e.value("c", "");
  int16_t unit = 0;
  try {
    std::size_t used = 0;
    const int n = std::stoi(c, &used);
    // The whole text must be a number, so "3a" is refused, and the range makes the cast to int16_t
    // exact.
    if (used != c.size() || n < 1 || n > 32767) return;
    unit = static_cast<int16_t>(n);
  } catch (const std::exception&) {
    return;  // a control the panel did not make from a unit
  }
  ControlSeen& seen = controls_[unit];
  if (ev == "enabled") {
    if (e.value("name", "") == "Timer500" && e.contains("value") && e["value"] == false)
      seen.ticks.push_back(t);
  } else if (ev == "pv.write" || ev == "pv.read") {
    const std::string name = e.value("name", "");
    const std::string value = e.value("value", "");
    // A write that carries an error is not counted as a state. The value and its time are pushed
    // together, since WroteState pairs them by index.
    if (ev == "pv.write" && IsVariable(name, "_hm_zustand", c) && !e.contains("error")) {
      seen.states.push_back(IntegerOf(value));
      seen.statesAt.push_back(t);
    } else if (ev == "pv.read" && IsVariable(name, "_hm_send", c) && IsSet(value) &&
               seen.requestTakenAt < 0) {
      seen.requestTakenAt = t;
    } else if (ev == "pv.write" && IsVariable(name, "_hm_send", c) && IsReset(value)) {
      seen.requestServed = true;
    }
  } else if ((ev == "device.get" || ev == "device.put") && e.contains("error")) {
    seen.deviceErrors.push_back(e["error"].value("number", 0));
    seen.deviceErrorsAt.push_back(t);
  }
}

int64_t WatchedPanel::PanelNow() const {
  // Until a timed line has been seen there is no offset to subtract, and the panel's clock reads
  // 0.
  if (offset_ == std::numeric_limits<int64_t>::max()) return 0;
  return Ms(Clock::now() - start_) - offset_;
}

const ControlSeen& WatchedPanel::Control(int16_t unit) const {
  // One shared empty record lets the method return a reference for an unknown unit without adding
  // it to the map. References to known units stay valid as the map grows, and their contents
  // change with Follow.
  static const ControlSeen kNothing;
  const auto it = controls_.find(unit);
  return it == controls_.end() ? kNothing : it->second;
}

bool WatchedPanel::AllWroteState(const std::vector<int16_t>& units, int state,
                                 int64_t since) const {
  // An empty list of units gives true.
  return std::all_of(units.begin(), units.end(),
                     [&](int16_t u) { return Control(u).WroteState(state, since); });
}

void WatchedPanel::StartProbing(std::chrono::milliseconds period) {
  probing_ = true;
  probePeriod_ = period;
  // The first probe is due at once but goes out with the next Follow. A probe still waiting from
  // before is kept and must be answered first.
  nextProbe_ = Clock::now();
}

double WatchedPanel::ProbeWaiting() const {
  if (!probeWaiting_) return 0;
  return std::chrono::duration<double, std::milli>(Clock::now() - probeSent_).count();
}

double WatchedPanel::LongestAnswer() const {
  // Starting from the open probe shows a panel that has gone silent: answers of 5 and 8 ms with a
  // probe out for 900 ms give 900.
  double longest = ProbeWaiting();
  for (double a : answerTimes_) longest = std::max(longest, a);
  return longest;
}

int WatchedPanel::Stop(int signal, std::chrono::milliseconds deadline,
                       std::chrono::milliseconds* took) {
  if (pid_ <= 0) return -1;
  probing_ = false;
  const auto sent = Clock::now();
  ::kill(pid_, signal);
  const auto end = sent + deadline;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
      pid_ = -1;
      // The child has ended, so this reads everything it wrote to the trace.
      Follow();  // the teardown's lines
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Tested after waitpid, so even a zero deadline checks for the exit once.
    if (Clock::now() >= end) break;
    Follow();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // `pid_` is kept on a timeout: Running stays true, and Stop can be called again with a stronger
  // signal or the destructor can kill the panel.
  if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  return -1;
}

std::string WatchedPanel::Output(std::size_t most) const {
  std::ifstream in(dir_ / "panel.out", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  // Cut text gains a "..." in front, so the result can be three bytes longer than `most`. A file
  // that cannot be opened gives an empty string.
  return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

bool FollowUntil(const std::vector<WatchedPanel*>& panels, const std::function<bool()>& done,
                 Clock::time_point deadline) {
  for (;;) {
    for (WatchedPanel* p : panels) p->Follow();
    // Asked after the reading and before the deadline, so even a deadline already past gets one
    // full pass.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // A millisecond: the answers to commands are timed by when their lines are seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FollowFor(const std::vector<WatchedPanel*>& panels, std::chrono::milliseconds d) {
  FollowUntil(
      panels, [] { return false; }, Clock::now() + d);
}

StoppedProcess::StoppedProcess(pid_t pid) : pid_(pid) {
  // Zero and negative numbers are refused because kill would take them as process groups.
  if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0)
    throw std::runtime_error("cannot stop process " + std::to_string(pid_));
  // The signal is sent, not yet taken: wait (bounded) until the process shows as stopped,
  // so that what follows meets a process that no longer runs.
  const fs::path stat = "/proc/" + std::to_string(pid_) + "/stat";
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    std::ifstream in(stat);
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    // The program name stands in parentheses and may itself contain ')' or spaces, so the state
    // letter is found from the last one: in "412 (a) b) T 1" it is the T two places on. An empty
    // or short line, as when the process is gone, also ends the wait.
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'T') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

StoppedProcess::~StoppedProcess() { ::kill(pid_, SIGCONT); }

}  // namespace tarvik::plant
