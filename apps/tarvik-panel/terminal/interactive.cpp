#include "terminal/interactive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/line_splitter.h"
#include "script/value_text.h"
#include "platform/text.h"
#include "terminal/input_queue.h"
#include "terminal/journal_stream.h"
#include "terminal/terminal_view.h"

namespace tarvik::panel {
namespace {

using common::LineSplitter;

constexpr int32_t kViewPeriodMs = 100;
constexpr int16_t kDefaultSetTemp = 160;
constexpr int32_t kSetTempLast = 19;

// The write end of the pipe that the signal handler wakes the input thread through;
// a write is all a handler may safely do.
int gSignalPipe = -1;

extern "C" void OnStopSignal(int) {
  if (gSignalPipe >= 0) {
    const char c = 's';
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe, &c, 1);
  }
}

// The signals that stop the panel: an interrupt, a termination, and a hang-up (the
// terminal closed, the ssh session ended), which must tear the controls down as well.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kStopSignalCount = std::size(kStopSignals);

// The stop signals turned into a byte on a pipe, from before the panel is made until
// after it is torn down, so that a signal during the first Inits or during the teardown
// asks the panel to stop instead of ending the process on the spot.
class StopSignals {
 public:
  StopSignals() {
    if (::pipe(pipe_) != 0)
      throw std::system_error(errno, std::generic_category(), "the pipe of the stop signals");
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    gSignalPipe = pipe_[1];
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kStopSignalCount; ++i) ::sigaction(kStopSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < kStopSignalCount; ++i)
      ::sigaction(kStopSignals[i], &old_[i], nullptr);
    gSignalPipe = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int ReadEnd() const { return pipe_[0]; }

 private:
  int pipe_[2] = {-1, -1};
  struct sigaction old_[kStopSignalCount] {};
};

// Reads standard input and waits for the stop signals on one thread. The lines go into
// `queue`, and `onArrived` (which posts to the loop) hears when it had been empty; the
// other callbacks likewise. While the queue is full the thread reads no input, but it
// still hears the signals and its own stop at once. Its pipe is made with the pump, its
// thread by start(); Stop() (and the destructor) wakes and joins the thread.
class InputPump {
 public:
  struct Callbacks {
    std::function<void()> onArrived;
    std::function<void()> onTooLong;
    std::function<void()> onEnd;
    std::function<void()> onSignal;
  };

  InputPump(bool readInput, int signalFd, InputQueue& queue)
      : readInput_(readInput),
        signalFd_(signalFd),
        queue_(queue),
        lines_(
            [this](std::string line) {
              if (queue_.Push(std::move(line))) on_.onArrived();
            },
            [this] { on_.onTooLong(); }) {
    if (::pipe(stopPipe_) != 0)
      throw std::system_error(errno, std::generic_category(), "the pipe of the input thread");
  }

  ~InputPump() {
    Stop();
    for (int fd : {stopPipe_[0], stopPipe_[1]}) ::close(fd);
  }
  InputPump(const InputPump&) = delete;
  InputPump& operator=(const InputPump&) = delete;

  // std::system_error when the system gives no thread.
  void Start(Callbacks on) {
    on_ = std::move(on);
    thread_ = std::thread([this] { Pump(readInput_); });
  }

  void Stop() {
    if (!thread_.joinable()) return;
    const char c = 'q';
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
    thread_.join();
  }

 private:
  void Pump(bool readInput) {
    bool input = readInput;
    for (;;) {
      const bool reading = input && !queue_.Full();
      pollfd fds[4] = {{stopPipe_[0], POLLIN, 0},
                       {signalFd_, POLLIN, 0},
                       {reading ? STDIN_FILENO : -1, POLLIN, 0},
                       {queue_.RoomFd(), POLLIN, 0}};
      if (::poll(fds, 4, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      if (fds[3].revents) queue_.ClearRoom();
      if (fds[1].revents) {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(signalFd_, buf, sizeof buf);
        on_.onSignal();
      }
      if (reading && fds[2].revents) {
        char buf[4096];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          lines_.Finish();
          on_.onEnd();
          input = false;
          continue;
        }
        lines_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
  }

  bool readInput_;
  int signalFd_;
  InputQueue& queue_;
  Callbacks on_;
  LineSplitter lines_;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

// Carries out the panel's input on the loop thread: commands in the order they came,
// held back while a `wait` runs; and watches the requests that `write` and `read` made
// until the control has served them. It stands in `current` while it lives: what the
// input thread posted may still run in a yield of the teardown, after the driver.
class Driver {
 public:
  Driver(InteractiveHost& host, Panel& panel, TerminalView& view, InputQueue& input,
         Driver*& current)
      : host_(host),
        panel_(panel),
        view_(view),
        input_(input),
        current_(current),
        hold_(host.Loop(), "hold", 0, [this] { EndHold(); }),
        viewTimer_(host.Loop(), "view", kViewPeriodMs, [this] { Refresh(); }) {
    // The view is drawn a little after a control told of a change, so that the changes
    // of one moment come out together; a steady panel runs no timer of the view's.
    view_.OnChanged([this] { viewTimer_.SetEnabled(true); });
    current_ = this;
  }
  ~Driver() {
    view_.OnChanged({});
    current_ = nullptr;
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The input queue has lines (or its end) to take.
  void InputArrived() { Drain(); }
  void Refresh() {
    view_.Draw(panel_.Controls());
    WatchRequests();
    KeepRefreshing();
  }

 private:
  // A request is served in the store, which tells no view: while one waits, the view
  // looks at the requests on its timer.
  void KeepRefreshing() { viewTimer_.SetEnabled(!requests_.empty() || view_.Waiting()); }

  void EndHold() {
    hold_.SetEnabled(false);
    holding_ = false;
    Drain();
  }

  // A command may yield to the loop (Init does), and the loop may then say that more
  // input arrived: it waits in the queue for the outer pass. Lines are taken one at a
  // time, so that a held panel leaves them in the bounded queue.
  void Drain() {
    if (draining_) return;
    draining_ = true;
    while (!holding_ && !stopping_) {
      std::optional<InputQueue::Item> next = input_.Pop();
      if (!next) break;
      if (next->end) {
        Stop();
        break;
      }
      Execute(next->line);
    }
    draining_ = false;
  }

  void Stop() {
    stopping_ = true;
    host_.Stop();
  }

  void Execute(const std::string& text) {
    std::optional<Command> c;
    try {
      c = ParseCommand(text, Dialect::Interactive);
    } catch (const CommandError& e) {
      view_.Problem(e.Message());
      return;
    }
    if (!c) return;
    try {
      Run(*c);
    } catch (const std::exception& e) {
      view_.Problem(MessageOf(e));
    }
    view_.DrawAll(panel_.Controls());
    KeepRefreshing();
  }

  void Run(const Command& c) {
    switch (c.kind) {
      case CommandKind::Time:
        view_.Problem("time sets a virtual clock; the real-time panel runs on the system clock");
        return;
      case CommandKind::Wait:
        if (c.duration <= Millis(0)) return;
        holding_ = true;
        hold_.SetInterval(static_cast<int32_t>(
            std::min<int64_t>(c.duration.count(), std::numeric_limits<int32_t>::max())));
        hold_.SetEnabled(true);
        return;
      case CommandKind::Help:
        view_.Raw(CommandHelp(Dialect::Interactive));
        return;
      case CommandKind::Quit:
        Stop();
        return;
      case CommandKind::Write:
        WriteRequest(c);
        return;
      case CommandKind::Read:
        ReadRequest();
        return;
      default:
        if (auto a = panel_.Run(c)) view_.Note(a->what + " = " + ValueText(a->value));
        return;
    }
  }

  void WriteRequest(const Command& c) {
    const int16_t value = c.hasValue ? c.value.ToInteger() : kDefaultSetTemp;
    const PanelControl& pc = panel_.Selected();
    VariantArray temps(VarType::Integer, {Bounds{0, kSetTempLast}});
    for (int32_t i = 0; i <= kSetTempLast; ++i) temps.Set({i}, Variant::Integer(value));
    const Variant array(std::move(temps));
    panel_.ScreenWrite("_hm_settemp", array);
    panel_.ScreenWrite("_hm_send", Variant::Boolean(true));
    requests_.push_back({pc.name, panel_.VariableName("_hm_send"), "", pc.control->State().Nummer});
    view_.Note("[" + pc.name + "] write request: _hm_settemp = " + ValueText(array) +
               ", _hm_send = true");
  }

  void ReadRequest() {
    const PanelControl& pc = panel_.Selected();
    panel_.ScreenWrite("_hm_read", Variant::Boolean(true));
    requests_.push_back({pc.name, panel_.VariableName("_hm_read"),
                         panel_.VariableName("_hm_settemp"), pc.control->State().Nummer});
    view_.Note("[" + pc.name + "] read request: _hm_read = true");
  }

  // A request is served when the control has reset its flag.
  void WatchRequests() {
    ProcessVariables& screens = panel_.Store().Screens();
    for (auto it = requests_.begin(); it != requests_.end();) {
      bool set = true;
      try {
        set = IsTrue(CompareEqual(screens.ReadValue(it->flag), Variant::Boolean(true)));
      } catch (const RuntimeError&) {
        set = false;
      }
      if (set) {
        ++it;
        continue;
      }
      if (it->settemp.empty() && !panel_.BuiltinUnit()) {
        view_.Note("[" + it->control + "] write request served");
      } else if (it->settemp.empty()) {
        view_.Note("[" + it->control + "] write request served: the unit holds SetTemp = " +
                   ValueText(panel_.GetSimulatedUnits()->Unit(it->unit).SetTemp()));
      } else {
        view_.Note("[" + it->control + "] read request served: _hm_settemp = " +
                   ValueText(screens.ReadValue(it->settemp)));
      }
      it = requests_.erase(it);
    }
  }

  struct Request {
    std::string control;
    std::string flag;     // the variable the control resets
    std::string settemp;  // for a read request: where the control puts the array
    int16_t unit;         // the control's unit number when the request was made
  };

  InteractiveHost& host_;
  Panel& panel_;
  TerminalView& view_;
  InputQueue& input_;
  Driver*& current_;
  bool holding_ = false;
  bool draining_ = false;
  bool stopping_ = false;
  std::vector<Request> requests_;
  Timer hold_;
  Timer viewTimer_;
};

// The terminal alone, on our own real-time loop.
class TerminalHost : public InteractiveHost {
 public:
  EventLoop& Loop() override { return loop_; }
  void Run() override { loop_.Run(); }
  void Stop() override { loop_.Stop(); }

 private:
  RealTimeLoop loop_;
};

}  // namespace

int RunInteractive(InteractiveOptions options) {
  TerminalHost host;
  return RunInteractive(std::move(options), host);
}

int RunInteractive(InteractiveOptions options, InteractiveHost& host) {
  EventLoop& loop = host.Loop();
  // The descriptors that the panel needs besides its controls' are taken before the first
  // control comes up: a system short of them stops the panel while there is nothing to
  // tear down, and once the controls run nothing of the panel's own can fail for want of
  // one (a control that finds none left reports it as any failure of its unit or log).
  std::optional<StopSignals> signals;
  std::optional<InputQueue> input;
  std::optional<InputPump> pump;
  try {
    signals.emplace();
    input.emplace();
    pump.emplace(options.readInput, signals->ReadEnd(), *input);
  } catch (const std::exception& e) {
    ErrorLine("the panel cannot be set up: " + PrintableText(MessageOf(e)));
    return 1;
  }
  std::ofstream traceFile;
  if (!options.traceFile.empty()) {
    traceFile.open(options.traceFile, std::ios::binary | std::ios::trunc);
    if (!traceFile) {
      ErrorLine(PrintableText(options.traceFile) + ": cannot write the trace");
      return 1;
    }
  }
  Tracer tracer(loop, options.traceFile.empty() ? nullptr : &traceFile);
  tracer.SetFlushEachLine(true);
  TerminalView view(ViewStreams::Standard(), loop);
  options.setup.reports = view.Messenger();

  std::optional<Panel> panel;
  try {
    panel.emplace(loop, tracer, options.setup);
  } catch (const std::exception& e) {
    ErrorLine("the panel cannot be set up: " + PrintableText(MessageOf(e)));
    return 1;
  }

  // From the first control on, a failure that the controls do not absorb stops the panel
  // with every control torn down, never the process on the spot.
  int status = 0;
  Driver* driver = nullptr;
  bool shown = false;  // the host has the panel
  // Whoever heard that the panel runs hears that it stops, before the teardown, however
  // the loop ended.
  struct StopNotice {
    PanelLifecycle* lifecycle = nullptr;
    void Stopping() noexcept {
      if (lifecycle) std::exchange(lifecycle, nullptr)->Stopping();
    }
    ~StopNotice() { Stopping(); }
  } stopNotice;
  try {
    host.PanelMade(*panel);
    shown = true;
    AddUnitControls(*panel, options.units, options.machineIndex, options.designation,
                    options.perUnit);
    // Without input there is no one to type a command.
    view.Note("panel up: " + std::to_string(options.units.size()) + " control(s), designation " +
              options.designation + (options.readInput ? "; type help for the commands" : ""));
    if (options.lifecycle) {
      stopNotice.lifecycle = options.lifecycle;
      options.lifecycle->Running(*panel);
    }
    Driver running(host, *panel, view, *input, driver);
    running.Refresh();
    const bool endWithInput = options.endWithInput;
    const auto arrived = [&loop, &driver] {
      loop.Post([&driver] {
        if (driver) driver->InputArrived();
      });
    };
    pump->Start({arrived,
                 [&loop, &view] {
                   loop.Post([&view] {
                     view.Problem("line too long (more than " +
                                  std::to_string(LineSplitter::kDefaultMaxLine) + " bytes)");
                   });
                 },
                 [&input, arrived, endWithInput] {
                   if (endWithInput && input->PushEnd()) arrived();
                 },
                 [&host] { host.Stop(); }});
    host.Run();
    pump->Stop();
  } catch (const std::exception& e) {
    pump->Stop();
    ErrorLine("the panel stops: " + PrintableText(MessageOf(e)), Priority::Critical);
    status = 1;
  }
  stopNotice.Stopping();
  if (shown) host.PanelClosing(*panel);
  // The host closes the screen: each control's teardown runs as it is destroyed.
  panel.reset();
  view.Finish();
  view.Note("panel closed");
  return status;
}

}  // namespace tarvik::panel
