// The metrics' names and help texts: one family per measure, each unit a series of its
// own under the labels designation and unit, as the controls' variables name them.
#include <string>

#include "metrics/exposition.h"
#include "metrics/snapshot.h"

namespace tarvik::panel {
namespace {

// The number serves as a label value: 13.0 becomes 13, and a fraction is kept. Two different
// finite numbers never share a text, so their series stay apart.
std::string ReportNumber(double number) { return SampleValue(number); }

// The units' series of one family, `value` giving each unit's.
template <class Value>
void PerUnit(Exposition& out, const PanelSnapshot& s, std::string_view name, Value value) {
  // The labels are string_views, so `unit` has to be a named string that outlives the Sample call.
  // The type that `value` returns picks the Sample overload: uint64_t is written as an integer,
  // double through SampleValue.
  for (const UnitSnapshot& u : s.units) {
    const std::string unit = std::to_string(u.unit);
    out.Sample(name, {{"designation", u.designation}, {"unit", unit}}, value(u));
  }
}

}  // namespace

// Works from the snapshot alone, so it can run off the loop's thread. The units are walked anew
// for each family, because the format wants all lines of one family together under its HELP and
// TYPE.
std::string MetricsText(const PanelSnapshot& s) {
  Exposition out;
  out.Family("tarvik_link_state", "gauge",
             "The unit's link state (KommZustand): 0 off, 1 connecting, 2 disturbed, 3 "
             "connected.");
  // The cast selects the double overload; a plain int would convert equally well to uint64_t and
  // double and not compile.
  PerUnit(out, s, "tarvik_link_state", [](const UnitSnapshot& u) { return double(u.state); });

  out.Family("tarvik_probes_total", "counter", "Heartbeat probes sent to the unit.");
  PerUnit(out, s, "tarvik_probes_total", [](const UnitSnapshot& u) { return u.counts.probes; });
  out.Family("tarvik_probe_errors_total", "counter",
             "Heartbeat probes that the unit did not answer (a device error or a timeout).");
  PerUnit(out, s, "tarvik_probe_errors_total",
          [](const UnitSnapshot& u) { return u.counts.probeErrors; });

  out.Family("tarvik_probe_duration_seconds", "histogram",
             "How long the unit took to answer a heartbeat probe, or to fail it.");
  for (const UnitSnapshot& u : s.units) {
    const std::string unit = std::to_string(u.unit);
    const LatencyHistogram& h = u.counts.probeSeconds;
    // The format's buckets are cumulative while h.counts is read as one count per bucket, so
    // `below` carries the running total: counts of 2, 3 and 1 are written as 2, 5 and 6. It starts
    // again at 0 for each unit.
    uint64_t below = 0;
    // Runs one step past the bounds: the last entry of h.counts holds what lies above the highest
    // bound and goes out as +Inf. h.counts therefore needs one entry more than kLatencyBounds.
    for (std::size_t i = 0; i <= kLatencyBounds.size(); ++i) {
      below += h.counts[i];
      const std::string le =
          i < kLatencyBounds.size() ? SampleValue(kLatencyBounds[i]) : std::string("+Inf");
      out.Sample("tarvik_probe_duration_seconds_bucket",
                 {{"designation", u.designation}, {"unit", unit}, {"le", le}}, below);
    }
    out.Sample("tarvik_probe_duration_seconds_sum", {{"designation", u.designation}, {"unit", unit}},
               h.sum);
    // The format requires this count to equal the +Inf bucket, so h.count must stay in step with
    // the sum of h.counts.
    out.Sample("tarvik_probe_duration_seconds_count",
               {{"designation", u.designation}, {"unit", unit}}, h.count);
  }

  out.Family("tarvik_requests_served_total", "counter",
             "Read and write requests of the other screens served: the transfer between "
             "store and unit done and its flag reset.");
  PerUnit(out, s, "tarvik_requests_served_total",
          [](const UnitSnapshot& u) { return u.counts.requestsServed; });
  out.Family("tarvik_requests_failed_total", "counter",
             "Transfers of a request that failed (the unit, or a value of the wrong shape); the "
             "request stays set and is served again once the link is back.");
  PerUnit(out, s, "tarvik_requests_failed_total",
          [](const UnitSnapshot& u) { return u.counts.requestsFailed; });

  out.Family("tarvik_reports_total", "counter",
             "Error reports handed to the panel's error-message component, by error number; "
             "those made outside any unit's control have empty designation and unit.");
  // A series appears only for a number that has been reported; a unit without reports adds no
  // line, not a zero.
  for (const UnitSnapshot& u : s.units) {
    const std::string unit = std::to_string(u.unit);
    for (const auto& [number, count] : u.counts.reports) {
      const std::string n = ReportNumber(number);
      out.Sample("tarvik_reports_total",
                 {{"designation", u.designation}, {"unit", unit}, {"number", n}}, count);
    }
  }
  // The same family goes on here, so no second Family call. The labels stay present but empty,
  // which Prometheus treats like absent ones, and a sum over the family covers both loops.
  for (const auto& [number, count] : s.panelReports) {
    const std::string n = ReportNumber(number);
    out.Sample("tarvik_reports_total", {{"designation", ""}, {"unit", ""}, {"number", n}}, count);
  }

  out.Family("tarvik_store_connected", "gauge",
             "Whether the process-variable store is connected (the panel's memory always is).");
  // The bool becomes 1 or 0. With no labels, Sample leaves out the braces: tarvik_store_connected
  // 1.
  out.Sample("tarvik_store_connected", {}, double(s.storeConnected));
  out.Family("tarvik_store_synchronised", "gauge",
             "Whether the store has its variables from the broker and serves them.");
  out.Sample("tarvik_store_synchronised", {}, double(s.storeSynchronised));
  return out.Take();
}

}  // namespace tarvik::panel
