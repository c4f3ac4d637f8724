// What the panel tells its service manager, read as the manager reads it: datagrams on a
// NOTIFY_SOCKET that the test binds, the panel started with NOTIFY_SOCKET and
// WATCHDOG_USEC set as the manager sets them for Type=notify and WatchdogSec=.
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "panel_process.h"

namespace tarvik::service::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The manager's end of the notify socket: every datagram the panel sent, in order.
class NotifyListener {
 public:
  explicit NotifyListener(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind " + path);
  }
  ~NotifyListener() { ::close(fd_); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }

  // Reads datagrams until one after those matched before holds `field` (a line such as
  // "READY=1"), or begins a line with it when `prefix`; false at `deadline`.
  bool WaitFor(const std::string& field, std::chrono::milliseconds deadline, bool prefix = false) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      for (; seen_ < messages_.size(); ++seen_)
        if (Holds(messages_[seen_], field, prefix)) {
          ++seen_;
          return true;
        }
      // What has arrived is read even when the time is up.
      const auto left = std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          end - std::chrono::steady_clock::now()));
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        if (left == 0ms) return false;
        continue;
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) messages_.emplace_back(buf, static_cast<std::size_t>(n));
    }
  }
  const std::vector<std::string>& Messages() const noexcept { return messages_; }
  std::string All() const {
    std::string s;
    for (const std::string& m : messages_) s += "[" + m + "] ";
    return s;
  }
  static bool Holds(const std::string& message, const std::string& field, bool prefix = false) {
    return ("\n" + message + "\n").find("\n" + field + (prefix ? "" : "\n")) != std::string::npos;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
  std::size_t seen_ = 0;  // the messages WaitFor has looked at
};

// Ready once its control is up, the watchdog fed again and again at half its time, the
// stop announced at SIGTERM before the clean exit; no prompt for commands it never reads.
TEST(Notify, ReadyThenTheWatchdogFedRepeatedlyThenStoppingAtSigterm) {
  ScratchDir dir;
  NotifyListener manager(dir.Path() + "/notify");
  // 400 ms: a feed every 200 ms.
  PanelProcess panel(dir.Path(), {"--no-stdin", "--units", "1-3", "--app-dir", dir.Path() + "/Ocx"},
                     {manager.Env(), "WATCHDOG_USEC=400000"});
  ASSERT_TRUE(manager.WaitFor("READY=1", 20s)) << manager.All() << panel.Out() << panel.Err();
  EXPECT_THAT(panel.Out(), HasSubstr("panel up: 3 control(s)"));
  for (int feed = 0; feed < 5; ++feed)
    ASSERT_TRUE(manager.WaitFor("WATCHDOG=1", 5s)) << "feed " << feed << ": " << manager.All();
  // The status names the units' link states.
  EXPECT_TRUE(std::any_of(
      manager.Messages().begin(), manager.Messages().end(),
      [](const std::string& m) { return NotifyListener::Holds(m, "STATUS=3 unit(s): ", true); }))
      << manager.All();

  EXPECT_EQ(panel.Stop(SIGTERM), 0) << panel.Out() << panel.Err();
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 1s)) << manager.All();
  EXPECT_THAT(panel.Out(), Not(HasSubstr("type help")));
  EXPECT_THAT(panel.Out(), HasSubstr("panel closed"));
}

// Ready waits for the store: with the broker frozen (it takes the connection and answers
// nothing) the panel says what it waits for and is not ready; thawed, the store
// synchronises and the panel becomes ready.
TEST(NotifyBroker, ReadyOnlyOnceTheStoreHasSynchronised) {
  const char* brokerDir = std::getenv("TARVIK_MQTT_BROKER_DIR");
  if (!brokerDir) GTEST_SKIP() << "TARVIK_MQTT_BROKER_DIR names no broker (run through ctest)";
  std::string port, pid;
  std::ifstream(std::string(brokerDir) + "/port") >> port;
  std::ifstream(std::string(brokerDir) + "/pid") >> pid;
  ASSERT_FALSE(port.empty() || pid.empty());
  ScratchDir dir;
  NotifyListener manager(dir.Path() + "/notify");
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  struct Thaw {
    int pid;
    ~Thaw() { ::kill(pid, SIGCONT); }
  } thaw{std::stoi(pid)};
  PanelProcess panel(dir.Path(),
                     {"--no-stdin", "--app-dir", dir.Path() + "/Ocx", "--store",
                      "mqtt://127.0.0.1:" + port + "/svc" + std::to_string(::getpid())},
                     {manager.Env()});
  ASSERT_TRUE(WaitFor([&] { return panel.Out().find("panel up") != std::string::npos; }, 20s))
      << panel.Out() << panel.Err();
  EXPECT_TRUE(manager.WaitFor("STATUS=waiting for the store: ", 10s, /*prefix=*/true))
      << manager.All();
  for (const std::string& m : manager.Messages())
    EXPECT_FALSE(NotifyListener::Holds(m, "READY=1")) << "ready before the store: " << manager.All();

  ::kill(thaw.pid, SIGCONT);
  EXPECT_TRUE(manager.WaitFor("READY=1", 30s)) << manager.All() << panel.Out() << panel.Err();
  EXPECT_EQ(panel.Stop(SIGTERM), 0) << panel.Out() << panel.Err();
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 1s)) << manager.All();
}

}  // namespace
}  // namespace tarvik::service::testing
