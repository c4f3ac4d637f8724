// Tick period accuracy of the two real-time loops, side by side in one run: the loop on
// Qt's timers on the main thread and our own steady-clock loop on a second thread, for the
// same stretch of wall-clock time (60 s unless given). On each loop a 1000 ms timer runs
// through, as the supervision tick's period does, and a 1200 ms timer is switched off and
// on again by its own handler, as each connection attempt arms the next one. The intervals
// between ticks are taken on the steady clock in microseconds, apart from the loops' own
// millisecond clocks.
//
// A plain program rather than a Google Benchmark: it measures one long wall-clock run,
// not the repeated cost of a call.
//
//   qt_timer_accuracy [seconds]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tarvik/event_loop.h"
#include "tarvik/qt/qt_event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvik::EventLoop;
using tarvik::Millis;
using tarvik::Timer;

// The deviations of the intervals between ticks from the nominal period, in ms.
struct Series {
  std::vector<double> deviations;
  double Mean() const {
    double sum = 0;
    for (double d : deviations) sum += d;
    return deviations.empty() ? 0 : sum / deviations.size();
  }
  double MeanAbs() const {
    double sum = 0;
    for (double d : deviations) sum += std::fabs(d);
    return deviations.empty() ? 0 : sum / deviations.size();
  }
  double MaxAbs() const {
    double m = 0;
    for (double d : deviations) m = std::max(m, std::fabs(d));
    return m;
  }
  double Total() const { return Mean() * deviations.size(); }
};

// Records the ticks of one timer and the deviation of each interval from `periodMs`.
class TickRecorder {
 public:
  explicit TickRecorder(double periodMs) : periodMs_(periodMs) {}
  void Tick() {
    const Clock::time_point now = Clock::now();
    if (ticks_ > 0) {
      const double interval = std::chrono::duration<double, std::milli>(now - last_).count();
      series.deviations.push_back(interval - periodMs_);
    }
    last_ = now;
    ++ticks_;
  }
  Series series;

 private:
  double periodMs_;
  Clock::time_point last_;
  int ticks_ = 0;
};

struct Result {
  Series tick;
  Series attempt;
};

// The two timers on `loop`; `run` drives the loop for the measured time.
template <class Run>
Result Measure(EventLoop& loop, Run run) {
  TickRecorder tick(1000), attempt(1200);
  Timer tickTimer(loop, "Timer500", 1000, [&] { tick.Tick(); });
  Timer attemptTimer(loop, "TimerVerbindungsAufbau", 1200, [&] {
    attemptTimer.SetEnabled(false);
    attempt.Tick();
    attemptTimer.SetEnabled(true);  // the next attempt, one period from now
  });
  tickTimer.SetEnabled(true);
  attemptTimer.SetEnabled(true);
  run();
  return {tick.series, attempt.series};
}

void PrintRow(const char* what, const Series& qt, const Series& own) {
  std::printf("| %s | %.3f / %.3f ms | %.3f / %.3f ms |\n", what, qt.Mean(), qt.MaxAbs(),
              own.Mean(), own.MaxAbs());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const Millis length{seconds * 1000};

  Result own;
  std::thread ownThread([&] {
    tarvik::RealTimeLoop loop;
    own = Measure(loop, [&] { loop.RunFor(length); });
  });
  Result qt;
  {
    tarvik::qt::QtEventLoop loop;
    qt = Measure(loop, [&] { loop.RunFor(length); });
  }
  ownThread.join();

  std::printf(
      "%d s of wall-clock time, both loops at once (Qt's on the main thread, ours on a "
      "second one)\n\n",
      seconds);
  std::printf(
      "| per interval: mean deviation / max absolute deviation | QtEventLoop | "
      "RealTimeLoop |\n|---|---|---|\n");
  PrintRow("1000 ms tick, running through", qt.tick, own.tick);
  PrintRow("1200 ms attempt, re-armed by its handler (drift per attempt)", qt.attempt, own.attempt);
  std::printf("\n| | QtEventLoop | RealTimeLoop |\n|---|---|---|\n");
  std::printf("| ticks, drift over the run | %zu, %.1f ms | %zu, %.1f ms |\n",
              qt.tick.deviations.size() + 1, qt.tick.Total(), own.tick.deviations.size() + 1,
              own.tick.Total());
  std::printf("| attempts, drift over the run | %zu, %.1f ms | %zu, %.1f ms |\n",
              qt.attempt.deviations.size() + 1, qt.attempt.Total(),
              own.attempt.deviations.size() + 1, own.attempt.Total());
  std::printf("| mean absolute deviation per tick | %.3f ms | %.3f ms |\n", qt.tick.MeanAbs(),
              own.tick.MeanAbs());
  return 0;
}
