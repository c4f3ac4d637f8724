// The life of the device server's link: thousands of reconnections without a descriptor
// left over, attempts against an absent unit spaced out, and objects that close
// promptly whatever their link is doing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "components/modbus/modbus_data_access.h"
#include "sim_process.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr const char* kVersion = "HotmeltTest\\Version";

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int32_t ErrorOfRead(DeviceDataAccess& access, int16_t timeout = 1) {
  try {
    access.ValueWithTimeout(kVersion, timeout);
  } catch (const RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

// A loopback listener with a backlog of `backlog`. With `slam`, a thread takes every
// connection and closes it at once; without, nothing is ever accepted.
class Listener {
 public:
  Listener(bool slam, int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, backlog);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (slam) {
      thread_ = std::thread([this] {
        while (!stop_) {
          pollfd p{fd_, POLLIN, 0};
          if (poll(&p, 1, 20) > 0) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) close(c);
          }
        }
      });
    }
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The context switches of every thread of this process but the calling one: how often
// the other threads were woken.
long OtherThreadsWakeups() {
  const std::string self = std::to_string(gettid());
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
    }
  }
  return total;
}

ModbusConfig FastConfig(uint16_t port) {
  ModbusConfig config;
  config.port = port;
  config.reconnectMin = milliseconds(1);
  config.reconnectMax = milliseconds(1);
  return config;
}

TEST(LinkLifecycle, ThousandsOfBrokenConnectionsLeaveNoDescriptor) {
  const int before = testing::OpenFdCount();
  {
    Listener unit(/*slam=*/true, 64);
    ModbusDataAccess access(FastConfig(unit.Port()));
    access.Start();
    const auto start = Clock::now();
    int resets = 0;
    int peak = 0;
    while (access.Link().Connections() < 2000 && SecondsSince(start) < 15) {
      if (ErrorOfRead(access) == err::kReset) ++resets;
      peak = std::max(peak, testing::OpenFdCount());
    }
    EXPECT_GE(access.Link().Connections(), 2000);
    EXPECT_GT(resets, 1000);
    // The listener, its thread's accepted socket, the link's wake fd and its socket.
    EXPECT_LE(peak, before + 4);
  }
  EXPECT_EQ(testing::OpenFdCount(), before);
}

TEST(LinkLifecycle, ThousandsOfRefusedAttemptsLeaveNoDescriptor) {
  const int before = testing::OpenFdCount();
  {
    ModbusDataAccess access(FastConfig(testing::UnusedPort()));
    access.Start();
    const auto start = Clock::now();
    while (access.Link().Attempts() < 1000 && SecondsSince(start) < 15) {
      EXPECT_EQ(ErrorOfRead(access), err::kRefused);
    }
    EXPECT_GE(access.Link().Attempts(), 1000);
    EXPECT_LE(testing::OpenFdCount(), before + 2);
  }
  EXPECT_EQ(testing::OpenFdCount(), before);
}

TEST(LinkLifecycle, AttemptsAgainstAnAbsentUnitBackOff) {
  ModbusConfig config;
  config.port = testing::UnusedPort();
  config.reconnectMin = milliseconds(50);
  config.reconnectMax = milliseconds(200);
  ModbusDataAccess access(config);
  access.Start();
  // Calls as fast as they come do not make attempts: they fail at once.
  const auto start = Clock::now();
  int calls = 0;
  while (SecondsSince(start) < 1.0) {
    EXPECT_EQ(ErrorOfRead(access), err::kRefused);
    ++calls;
  }
  // Attempts at 0, 50, 150, 350, 550, 750 and 950 ms.
  EXPECT_GE(access.Link().Attempts(), 5);
  EXPECT_LE(access.Link().Attempts(), 8);
  EXPECT_GT(calls, 100);
}

TEST(LinkLifecycle, ObjectsCloseAtOnceEvenWhileTheirConnectHangs) {
  // A listener that never accepts, with its queue full: further connections get no
  // answer at all, as from a unit behind a dead switch.
  Listener unit(/*slam=*/false, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(unit.Port());
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(milliseconds(50));

  ModbusConfig config;
  config.port = unit.Port();
  config.connectTimeout = milliseconds(20000);
  auto access = std::make_unique<ModbusDataAccess>(config);
  access->Start();
  // A call awaits the attempt under way, but no longer than its own timeout.
  auto start = Clock::now();
  EXPECT_EQ(ErrorOfRead(*access, 1), err::kNotConnected);
  EXPECT_GE(SecondsSince(start), 0.95);
  EXPECT_LT(SecondsSince(start), 1.5);
  EXPECT_EQ(access->Link().Attempts(), 1);

  start = Clock::now();
  access.reset();
  EXPECT_LT(SecondsSince(start), 0.5);
  for (int fd : fillers) close(fd);
}

TEST(LinkLifecycle, AConnectionTheUnitClosedBetweenCallsIsMadeAgainWithinTheCall) {
  auto sim = std::make_unique<testing::SimProcess>();
  const uint16_t port = sim->Port();
  ModbusDataAccess access(FastConfig(port));
  access.Start();
  ASSERT_EQ(ErrorOfRead(access), 0);
  // The unit drops its idle clients, then restarts outright: each time the next call
  // finds the unit up behind a closed connection.
  ASSERT_EQ(sim->Command("down"), "ok down");
  ASSERT_EQ(sim->Command("up"), "ok up");
  EXPECT_EQ(ErrorOfRead(access), 0);
  sim.reset();
  sim = std::make_unique<testing::SimProcess>(
      std::vector<std::string>{"--port", std::to_string(port)});
  EXPECT_EQ(ErrorOfRead(access), 0);
  EXPECT_EQ(access.Link().Connections(), 3);
}

TEST(LinkLifecycle, RequestsWhileTheLinkIsUpWakeNoOtherThread) {
  testing::SimProcess sim;
  ModbusDataAccess access(FastConfig(sim.Port()));
  access.Start();
  ASSERT_EQ(ErrorOfRead(access), 0);
  const long before = OtherThreadsWakeups();
  for (int i = 0; i < 500; ++i) ASSERT_EQ(ErrorOfRead(access), 0);
  // The link's background thread sleeps while the connection is up.
  EXPECT_LE(OtherThreadsWakeups() - before, 2);
}

TEST(LinkLifecycle, ManyObjectsMadeAndDroppedLeaveNothingBehind) {
  testing::SimProcess sim;
  const int before = testing::OpenFdCount();
  ModbusConfig config;
  config.port = sim.Port();
  for (int i = 0; i < 200; ++i) {
    ModbusDataAccess access(config);
    access.Start();
    // The odd ones are dropped while they connect.
    if (i % 2 == 0) {
      EXPECT_EQ(ErrorOfRead(access), 0);
    }
  }
  EXPECT_EQ(testing::OpenFdCount(), before);
  EXPECT_EQ(sim.Shown("clients"), "0");
}

}  // namespace
}  // namespace tarvik::modbus
