// The HTTP side with a real-time panel: the loop runs on this thread, a client asks on
// another, and the answers come from the loop's snapshot. A loop that no longer runs is
// reported stuck within the answer's timeout, a panel that has gone as not running.
#include <gmock/gmock.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "metrics/metrics_server.h"
#include "panel/panel.h"
#include "support/scratch_dir.h"

namespace tarvik::panel {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

struct Reply {
  int status = -1;
  std::string body;
  std::string type;
};

Reply Get(uint16_t port, const char* path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(10, 0);
  const httplib::Result r = client.Get(path);
  if (!r) return {};
  return {r->status, r->body, r->get_header_value("Content-Type")};
}

class ServerTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(ServerTest, AnswersFromTheRunningLoopAndSaysWhenItStopsAnswering) {
  MetricsOptions options;
  options.answerTimeout = 300ms;
  MetricsServer server({"127.0.0.1", 0}, options);
  ASSERT_GT(server.Port(), 0);
  // Before the panel is made.
  EXPECT_EQ(Get(server.Port(), "/health").status, 503);

  RealTimeLoop loop;
  Tracer tracer(loop, nullptr);
  PanelSetup setup;
  setup.appDir = (dir_.path / "Ocx").string();
  setup.meter = server.Meter();
  std::optional<Panel> panel(std::in_place, loop, tracer, setup);
  AddUnitControls(*panel, {1, 2}, 0, "M1");

  Reply health, metrics;
  std::thread client([&] {
    health = Get(server.Port(), "/health");
    metrics = Get(server.Port(), "/metrics");
    loop.Stop();
  });
  loop.Run();
  client.join();
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(metrics.status, 200) << metrics.body;
  EXPECT_THAT(metrics.type, HasSubstr("version=0.0.4"));
  EXPECT_THAT(metrics.body, HasSubstr("tarvik_link_state{designation=\"M1\",unit=\"2\"}"));
  EXPECT_THAT(metrics.body, HasSubstr("tarvik_store_connected 1"));

  // The loop has stopped: nothing answers the request that waits in it.
  const Reply stuck = Get(server.Port(), "/health");
  EXPECT_EQ(stuck.status, 503);
  EXPECT_THAT(stuck.body, HasSubstr("does not answer"));
  EXPECT_EQ(Get(server.Port(), "/metrics").status, 503);

  panel.reset();
  const Reply gone = Get(server.Port(), "/health");
  EXPECT_EQ(gone.status, 503);
  EXPECT_THAT(gone.body, HasSubstr("not running"));
}

TEST_F(ServerTest, APortInUseIsRefusedWithItsReason) {
  MetricsServer first({"127.0.0.1", 0});
  try {
    MetricsServer second({"127.0.0.1", first.Port()});
    ADD_FAILURE() << "listened twice on one port";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("in use"));
  }
}

}  // namespace
}  // namespace tarvik::panel
