// One real-time panel, five units on a simulator that stops (SIGSTOP, once their links are
// up) and five on a healthy one: the real tarvik-panel program, its units from a
// configuration file, the two simulators the fixture's (tests/plant/sims.sh). Write
// requests to the stopped units, one after the other, make calls that each wait out their
// whole timeout; meanwhile the healthy controls tick at their times, the panel answers its
// commands, the stopped units fall to the disturbed state, and a stop while one of their
// calls waits ends the panel within that call's timeout and a second. Judged only by the
// trace's times and the panel's answers. About 25 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "watched_panel.h"

namespace tarvik::plant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The supervision tick's period, and how late a tick may come after its time.
constexpr int64_t kTickMs = 1000;
constexpr int64_t kLateMs = 50;
// How long a command's answer may take.
constexpr double kAnswerMs = 50;
// The device calls' timeout (the control's 3 s), and how long a stop may take beyond it.
constexpr auto kCallTimeout = 3s;
constexpr auto kStopBeyond = 1s;
constexpr int32_t kTimedOut = 20002;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return v;
}
long FirstNumber(const std::string& path) {
  std::ifstream in(path);
  long n = -1;
  in >> n;
  return n;
}

std::vector<int16_t> Units(int16_t first, int16_t last) {
  std::vector<int16_t> u;
  for (int16_t n = first; n <= last; ++n) u.push_back(n);
  return u;
}

TEST(HungUnitTest,
     HealthyControlsTickAtTheirTimesWhileAStoppedSimulatorsCallsWaitOutTheirTimeouts) {
  const std::string sims = Env("TARVIK_SIMS_DIR");
  const auto hungPort = static_cast<uint16_t>(FirstNumber(sims + "/port1"));
  const auto healthyPort = static_cast<uint16_t>(FirstNumber(sims + "/port2"));
  const auto hungPid = static_cast<pid_t>(FirstNumber(sims + "/pid1"));
  ASSERT_GT(hungPid, 0);
  const std::vector<int16_t> hung = Units(1, 5), healthy = Units(6, 10), all = Units(1, 10);
  // Every unit of a simulator has a unit id of its own, as units behind one gateway do.
  std::vector<PanelUnit> units;
  for (int16_t u : hung) units.push_back({u, LoopbackDevice(hungPort, u)});
  for (int16_t u : healthy) units.push_back({u, LoopbackDevice(healthyPort, u - 5)});
  WatchedPanel panel(TARVIK_PANEL_PATH, fs::path(Env("TARVIK_HUNG_WORK")) / "five_and_five", units);
  const std::vector<WatchedPanel*> panels{&panel};

  ASSERT_TRUE(FollowUntil(
      panels, [&] { return panel.AllWroteState(all, 3); }, Clock::now() + 20s))
      << "not every link came up\n"
      << panel.Output();
  const StoppedProcess stopped(hungPid);
  const int64_t from = panel.PanelNow();
  panel.StartProbing(200ms);

  // Each stopped unit in turn gets a write request, 3 s after the one before took its own up:
  // its first call then waits out the timeout (a timed-out link fails at once after).
  FollowFor(panels, 500ms);
  const auto request = [&](int16_t u) {
    panel.Send("use " + std::to_string(u) + "\nwrite 170\n");
    return FollowUntil(
        panels, [&] { return panel.Control(u).requestTakenAt >= 0; }, Clock::now() + 15s);
  };
  const std::vector<int16_t> fallen(hung.begin(), hung.end() - 1);
  for (int16_t u : fallen) {
    ASSERT_TRUE(request(u)) << "unit " << u << " did not take up its request\n" << panel.Output();
    if (u != fallen.back()) FollowFor(panels, kCallTimeout);
  }
  ASSERT_TRUE(FollowUntil(
      panels, [&] { return panel.AllWroteState(fallen, 2, from); }, Clock::now() + 30s))
      << "the stopped units did not fall to state 2\n"
      << panel.Output();
  // The last one's request comes after, so that the stop meets its call waiting.
  const int16_t lastUnit = hung.back();
  ASSERT_TRUE(request(lastUnit)) << "unit " << lastUnit << " did not take up its request\n"
                                 << panel.Output();
  const ControlSeen& last = panel.Control(lastUnit);
  FollowUntil(
      panels, [&] { return panel.PanelNow() >= last.requestTakenAt + 300; }, Clock::now() + 2s);
  const bool lastCallWaits = last.deviceErrors.empty();
  const int64_t to = panel.PanelNow();
  const double longestAnswer = panel.LongestAnswer();
  const std::size_t answers = panel.AnswerTimes().size();
  std::chrono::milliseconds took{};
  const int status = panel.Stop(SIGTERM, 10s, &took);

  // The figures first, so that a failing run tells all of them.
  std::cout << "window " << to - from << " ms after the simulator stopped\n";
  for (int16_t u : healthy) {
    const TickGaps g = GapsOf(panel.Control(u).ticks, from, to, kTickMs + kLateMs);
    std::cout << "unit " << u << ": " << g.ticks << " ticks, largest gap " << g.largest << " ms, "
              << g.late << " late\n";
  }
  std::cout << "commands: " << answers << " answered, the longest answer " << longestAnswer
            << " ms\nstop with unit " << lastUnit << "'s call "
            << (lastCallWaits ? "waiting" : "already returned") << ": " << took.count()
            << " ms, exit status " << status << "\n";

  for (int16_t u : healthy) {
    SCOPED_TRACE("healthy unit " + std::to_string(u));
    const TickGaps g = GapsOf(panel.Control(u).ticks, from, to, kTickMs + kLateMs);
    EXPECT_LE(g.largest, kTickMs + kLateMs) << g.late << " of " << g.ticks << " ticks late";
    // They stay connected all along.
    EXPECT_FALSE(panel.Control(u).WroteState(1, from) || panel.Control(u).WroteState(2, from));
  }
  EXPECT_LE(longestAnswer, kAnswerMs);
  EXPECT_GE(answers, 20u);
  EXPECT_TRUE(lastCallWaits) << "the stop was to come while a call waits";
  EXPECT_EQ(status, 0) << panel.Output();
  EXPECT_LE(took, kCallTimeout + kStopBeyond);
  for (int16_t u : hung) {
    SCOPED_TRACE("stopped unit " + std::to_string(u));
    const ControlSeen& c = panel.Control(u);
    EXPECT_GE(c.requestTakenAt, from);
    EXPECT_FALSE(c.requestServed);
    if (u == lastUnit) continue;
    // The device access of its request timed out; the link is disturbed.
    EXPECT_THAT(c.deviceErrors, ::testing::Contains(kTimedOut));
    EXPECT_TRUE(c.WroteState(2, from));
  }
  // The teardown: every control wrote its state 0 last.
  for (int16_t u : all) {
    SCOPED_TRACE("unit " + std::to_string(u));
    ASSERT_FALSE(panel.Control(u).states.empty());
    EXPECT_EQ(panel.Control(u).states.back(), 0);
  }
  EXPECT_THAT(panel.Output(), ::testing::HasSubstr("panel closed"));
}

}  // namespace
}  // namespace tarvik::plant
