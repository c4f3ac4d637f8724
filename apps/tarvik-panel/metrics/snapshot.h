// What the metrics show, as the loop hands it over to the HTTP thread: plain values, a
// copy, so that the thread that renders them shares nothing with the controls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvik::panel {

// The upper bounds (seconds) of the probe latency's buckets: a loopback simulator answers
// within a millisecond, a unit behind a gateway within tens, and a probe that times out
// takes the control's 3 s.
inline constexpr std::array<double, 12> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                          0.1,   0.25,   0.5,   1.0,  2.5,   5.0};

struct LatencyHistogram {
  // Observations per bucket (not cumulative), the last for those above every bound.
  std::array<uint64_t, kLatencyBounds.size() + 1> counts{};
  uint64_t count = 0;
  double sum = 0.0;  // seconds

  void Observe(double seconds) noexcept {
    std::size_t i = 0;
    while (i < kLatencyBounds.size() && seconds > kLatencyBounds[i]) ++i;
    ++counts[i];
    ++count;
    sum += seconds;
  }
};

// A unit's counts since the panel started.
struct UnitCounts {
  uint64_t probes = 0;       // heartbeat probes sent to the unit
  uint64_t probeErrors = 0;  // of those, the ones the unit did not answer (error, timeout)
  LatencyHistogram probeSeconds;
  uint64_t requestsServed = 0;  // read and write requests acknowledged in the store
  uint64_t requestsFailed = 0;  // transfers that the device or a value's shape ended
  std::map<double, uint64_t> reports;  // by error number
};

struct UnitSnapshot {
  std::string designation;
  int16_t unit = 0;
  int16_t state = 0;  // KommZustand: 0 off, 1 connecting, 2 disturbed, 3 connected
  UnitCounts counts;
};

struct PanelSnapshot {
  std::vector<UnitSnapshot> units;  // the controls there, in the panel's order
  // Reports made outside any control's handler (none of the units').
  std::map<double, uint64_t> panelReports;
  bool storeConnected = false;
  bool storeSynchronised = false;
};

// The snapshot in the Prometheus text exposition format (version 0.0.4).
std::string MetricsText(const PanelSnapshot& snapshot);

}  // namespace tarvik::panel
