// The panel's metrics and health answer over HTTP, on a thread of its own:
//   GET /metrics  the Prometheus text format (see MetricsText)
//   GET /health   200 "ok" while the loop answers and the store is connected, else 503
//                 with the reason, for a load balancer or a watchdog script
// Each request asks the loop for a snapshot (MetricsMeter::Ask): the HTTP thread never
// touches a control, and a loop that does not answer in time is reported as stuck.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "metrics/metrics_address.h"
#include "metrics/metrics_meter.h"

namespace httplib {
class Server;
}

namespace tarvik::panel {

struct MetricsOptions {
  // How long a request waits for the loop's snapshot before it calls the loop stuck: a
  // loop that runs its ticks answers within milliseconds.
  std::chrono::milliseconds answerTimeout{2000};
  MetricsMeter::Clock clock;  // the probes' clock; empty: the steady clock
};

class MetricsServer {
 public:
  // Listens on `address` at once (its port 0: one the system picks), so that a fault
  // stops the panel before anything runs: std::runtime_error saying why it cannot.
  explicit MetricsServer(const MetricsAddress& address, MetricsOptions options = {});
  // Stops listening, ends the requests under way and joins the thread.
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // The meter to give the panel (PanelSetup::meter).
  const std::shared_ptr<MetricsMeter>& Meter() const noexcept { return meter_; }
  uint16_t Port() const noexcept { return port_; }

 private:
  std::shared_ptr<MetricsMeter> meter_;
  std::unique_ptr<httplib::Server> server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tarvik::panel
