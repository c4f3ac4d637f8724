// The tarvik-panel program as a child process, judged by what its user sees of it in real
// time: its trace is followed while it is written, and from it each control's supervision
// ticks, the states it writes, the requests it takes up and its failed device calls; the
// panel's answers to commands are timed from the moment a command is sent. Nothing here
// knows how the panel runs its controls, so a test or a benchmark built on it holds for
// whatever design the panel has.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace tarvik::plant {

using Clock = std::chrono::steady_clock;

// One unit of the panel and the address of its device ("modbus://127.0.0.1:1502/3").
struct PanelUnit {
  int16_t number = 1;
  std::string device;
};

// What the trace has told of one control. Times are the panel's clock (the trace's `t`,
// milliseconds since the panel's loop was made).
struct ControlSeen {
  // Each tick of Timer500, which switches its timer off as it begins.
  std::vector<int64_t> ticks;
  // The values it wrote into its _hm_zustand, in order, and when.
  std::vector<int> states;
  std::vector<int64_t> statesAt;
  // Its first read of _hm_send while set: a write request taken up; -1 before.
  int64_t requestTakenAt = -1;
  // It reset _hm_send: a write request served.
  bool requestServed = false;
  // The error numbers of its failed device calls, and when each call returned.
  std::vector<int32_t> deviceErrors;
  std::vector<int64_t> deviceErrorsAt;

  // Whether it wrote `state` into _hm_zustand at or after `since`.
  bool WroteState(int state, int64_t since = 0) const;
};

// The gaps between consecutive ticks within [from, to] of the panel's clock, the two ends
// counting as ticks: a control that stopped ticking shows as a gap up to the end.
struct TickGaps {
  int ticks = 0;        // within the stretch
  int64_t largest = 0;  // ms
  int late = 0;         // gaps beyond `limit`
};
TickGaps GapsOf(const std::vector<int64_t>& ticks, int64_t from, int64_t to, int64_t limit);

// The address of unit `id` on a simulator on the loopback port `port`.
std::string LoopbackDevice(uint16_t port, int id);

class WatchedPanel {
 public:
  // Starts `panelPath` in `dir` (made if missing, emptied) with a configuration file of
  // `units`, its trace in dir/trace, its terminal output in dir/panel.out and its
  // commands through a pipe. std::runtime_error if it cannot be started.
  WatchedPanel(const std::string& panelPath, const std::filesystem::path& dir,
               const std::vector<PanelUnit>& units);
  // Kills a panel that still runs.
  ~WatchedPanel();
  WatchedPanel(const WatchedPanel&) = delete;
  WatchedPanel& operator=(const WatchedPanel&) = delete;

  // Command lines, each ended by '\n'.
  void Send(const std::string& lines);

  // Takes in what the trace gained since the last call, and sends the next probe when
  // one is due.
  void Follow();

  // The panel's clock now, from the trace lines seen as they came (a millisecond or two
  // behind at most, once a few lines have been seen).
  int64_t PanelNow() const;
  // What the trace told of the control of unit `unit` (empty if nothing yet).
  const ControlSeen& Control(int16_t unit) const;
  // Whether every one of `units` wrote `state` into its _hm_zustand at or after `since`.
  bool AllWroteState(const std::vector<int16_t>& units, int state, int64_t since = 0) const;

  // From now on, `pv get _hm_zustand` every `period` while no probe waits for its answer;
  // each answer, a `value` event in the trace, is timed from its sending.
  void StartProbing(std::chrono::milliseconds period);
  void StopProbing() { probing_ = false; }
  // Milliseconds from sending each answered probe to seeing its answer.
  const std::vector<double>& AnswerTimes() const noexcept { return answerTimes_; }
  // How long the probe that waits for its answer has waited (ms), 0 when none waits.
  double ProbeWaiting() const;
  // The longest of the answer times and the wait of a probe still waiting.
  double LongestAnswer() const;

  // Sends `signal` and waits for the exit under `deadline`, following the trace
  // meanwhile: the exit status, -1 if it did not end in time, 128 + the signal that ended
  // it. `took` gets the time from the signal to the exit.
  int Stop(int signal, std::chrono::milliseconds deadline, std::chrono::milliseconds* took);
  bool Running() const noexcept { return pid_ > 0; }

  // The last `most` bytes of the terminal output, for a failure's message.
  std::string Output(std::size_t most = 4000) const;
  const std::filesystem::path& Dir() const noexcept { return dir_; }

 private:
  void Take(const std::string& line);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int commands_ = -1;  // the write end of the panel's standard input
  int trace_ = -1;
  std::string partial_;  // a trace line not yet ended
  Clock::time_point start_ = Clock::now();
  // The least of (our clock - the trace's t) over the lines seen: the offset between the
  // clocks, since a line is seen no earlier than it is written.
  int64_t offset_ = std::numeric_limits<int64_t>::max();
  std::map<int16_t, ControlSeen> controls_;

  bool probing_ = false;
  std::chrono::milliseconds probePeriod_{0};
  Clock::time_point nextProbe_{};
  Clock::time_point probeSent_{};
  bool probeWaiting_ = false;
  std::vector<double> answerTimes_;
};

// Follows every panel until `done` holds or `deadline` passes: whether `done` held.
bool FollowUntil(const std::vector<WatchedPanel*>& panels, const std::function<bool()>& done,
                 Clock::time_point deadline);
// Follows every panel for `d`.
void FollowFor(const std::vector<WatchedPanel*>& panels, std::chrono::milliseconds d);

// A process stopped with SIGSTOP for as long as this lives, continued after.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid);
  ~StoppedProcess();
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  pid_t pid_;
};

}  // namespace tarvik::plant
