// The panel in a plant: the real tarvik-panel program with two units, each on its own
// hotmelt-sim, and its process variables on a real mosquitto; mosquitto's command-line
// clients stand for the other screens. The broker and the simulators are CTest fixtures
// (tests/mqtt/broker.sh, tests/plant/sims.sh) on free loopback ports.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_clients.h"
#include "sim_process.h"

namespace tarvik::plant {
namespace {

namespace fs = std::filesystem;
using mqtt::testing::BrokerPort;
using mqtt::testing::Publish;
using mqtt::testing::Quote;
using mqtt::testing::Retained;
using mqtt::testing::SecurePort;
using mqtt::testing::Shell;
using mqtt::testing::Topic;
using mqtt::testing::WaitFor;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return v;
}
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}
uint16_t SimPort(int n) {
  return static_cast<uint16_t>(
      std::stoi(FirstLine(Env("TARVIK_SIMS_DIR") + "/port" + std::to_string(n))));
}
std::string Temps(int value) {
  std::string s = "[";
  for (int i = 0; i < 20; ++i) s += (i ? "," : "") + std::to_string(value);
  return s + "]";
}
// The set temperatures 100..119 of simulator `n`, as a Modbus client reads them.
std::vector<int> SimTemps(int n) {
  modbus::testing::BareClient client(SimPort(n));
  return client.Read(false, 100, 20);
}

// The panel program as a child process, its output in a file.
class PanelProcess {
 public:
  PanelProcess(const fs::path& dir, const std::vector<std::string>& args,
               std::vector<std::string> env = {}) {
    fs::create_directories(dir);
    out_ = (dir / "panel.out").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      const int nul = ::open("/dev/null", O_RDONLY);
      ::dup2(nul, 0);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      static std::string panel = TARVIK_PANEL_PATH;
      argv.push_back(panel.data());
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(panel.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~PanelProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool WaitOutput(const std::string& text, std::chrono::milliseconds deadline = 15s) const {
    return WaitFor([&] { return Output().find(text) != std::string::npos; }, deadline);
  }
  // Sends `signal` and waits for the exit under `deadline`: the exit status, -1 if it did
  // not end, 128 + signal if a signal ended it.
  int Stop(int signal, std::chrono::milliseconds deadline = 10s) {
    ::kill(pid_, signal);
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  // Waits for the program to end by itself.
  int Wait(std::chrono::milliseconds deadline = 15s) { return Stop(0, deadline); }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

class Plant : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = std::string("plant-") + info->name();
    dir_ = fs::path(Env("TARVIK_PLANT_WORK")) / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // A configuration of units 1 and 2 on the two simulators and the broker's plain
  // listener under this test's own prefix.
  std::string Config(const std::string& name = "", const std::string& store = "") {
    std::ostringstream c;
    c << "name = \"" << (name.empty() ? prefix_ : name) << "\"\n"
      << "app_dir = \"" << (dir_ / "Ocx").string() << "\"\n"
      << "[store]\n"
      << (store.empty()
              ? "url = \"mqtt://127.0.0.1:" + std::to_string(BrokerPort()) + "/" + prefix_ + "\"\n"
              : store)
      << "[[unit]]\nnumber = 1\ndevice = \"modbus://127.0.0.1:" << SimPort(1) << "/1\"\n"
      << "[[unit]]\nnumber = 2\ndevice = \"modbus://127.0.0.1:" << SimPort(2) << "/1\"\n";
    const fs::path p = dir_ / (name.empty() ? "panel.toml" : name + ".toml");
    std::ofstream(p) << c.str();
    return p.string();
  }
  std::vector<std::string> Args(const std::string& configFile) {
    return {"--config", configFile, "--no-stdin", "--trace", (dir_ / "trace").string()};
  }
  bool StateIs(int16_t unit, const std::string& value, std::chrono::milliseconds deadline = 15s) {
    return WaitFor([&] { return Retained(Topic(prefix_, "_hm_zustand", unit)) == value; },
                   deadline);
  }
  int TracedCount(const std::string& what) {
    std::ifstream in(dir_ / "trace");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
    return n;
  }

  std::string prefix_;
  fs::path dir_;
};

TEST_F(Plant, RequestsOfTheOtherScreensReachTheirOwnUnitAndTheStateGoesBack) {
  PanelProcess panel(dir_, Args(Config()));
  ASSERT_TRUE(StateIs(1, "3")) << panel.Output();
  ASSERT_TRUE(StateIs(2, "3")) << panel.Output();

  // A write request of unit 2: its simulator gets the values, unit 1's does not.
  const std::vector<int> before1 = SimTemps(1);
  Publish(Topic(prefix_, "_hm_settemp", 2), Temps(171));
  Publish(Topic(prefix_, "_hm_send", 2), "-1");
  ASSERT_TRUE(WaitFor([&] { return SimTemps(2) == std::vector<int>(20, 171); })) << panel.Output();
  EXPECT_EQ(SimTemps(1), before1);
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(prefix_, "_hm_send", 2)) == "0"; }));

  // A second write request right after the first was acknowledged is served as well.
  Publish(Topic(prefix_, "_hm_settemp", 2), Temps(172));
  Publish(Topic(prefix_, "_hm_send", 2), "true");
  EXPECT_TRUE(WaitFor([&] { return SimTemps(2) == std::vector<int>(20, 172); })) << panel.Output();
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(prefix_, "_hm_send", 2)) == "0"; }));

  // A read request of unit 1 fills the array that the screen put there with the unit's
  // values and publishes it in the screen's own shape, a plain array.
  Publish(Topic(prefix_, "_hm_settemp", 1), Temps(150));
  Publish(Topic(prefix_, "_hm_read", 1), "-1");
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(prefix_, "_hm_read", 1)) == "0"; }));
  EXPECT_THAT(Retained(Topic(prefix_, "_hm_settemp", 1)),
              ::testing::AllOf(::testing::StartsWith("["), ::testing::HasSubstr("160"),
                               ::testing::Not(::testing::HasSubstr("150"))));

  // SIGTERM: every state variable reads 0 at the broker and the panel is offline.
  EXPECT_EQ(panel.Stop(SIGTERM), 0);
  EXPECT_EQ(Retained(Topic(prefix_, "_hm_zustand", 1)), "0");
  EXPECT_EQ(Retained(Topic(prefix_, "_hm_zustand", 2)), "0");
  EXPECT_THAT(Retained(prefix_ + "/_panel/" + prefix_ + "/status"),
              ::testing::HasSubstr("\"offline\""));
}

TEST_F(Plant, OneUnitsDeviceDownLeavesTheOtherServing) {
  PanelProcess panel(dir_, Args(Config()));
  ASSERT_TRUE(StateIs(1, "3") && StateIs(2, "3")) << panel.Output();
  // Simulator 2 away for good: stop it by its process id.
  const std::string pid2 = FirstLine(Env("TARVIK_SIMS_DIR") + "/pid2");
  Shell("kill -TERM " + pid2);
  EXPECT_TRUE(StateIs(2, "2", 40s)) << panel.Output();
  Publish(Topic(prefix_, "_hm_settemp", 1), Temps(165));
  Publish(Topic(prefix_, "_hm_send", 1), "-1");
  EXPECT_TRUE(WaitFor([&] { return SimTemps(1) == std::vector<int>(20, 165); })) << panel.Output();
  EXPECT_EQ(Retained(Topic(prefix_, "_hm_zustand", 1)), "3");
  // Simulator 2 back on its port: unit 2 connects again.
  Shell(Quote(Env("TARVIK_SIMS_SCRIPT")) + " restart " + Quote(Env("TARVIK_SIM_PATH")) + " " +
        Quote(Env("TARVIK_SIMS_DIR")) + " 2");
  EXPECT_TRUE(StateIs(2, "3", 60s)) << panel.Output();
  EXPECT_EQ(panel.Stop(SIGTERM), 0);
}

TEST_F(Plant, ASecondPanelForTheSameUnitsIsRefused) {
  PanelProcess first(dir_ / "first", Args(Config("first")));
  ASSERT_TRUE(StateIs(1, "3")) << first.Output();
  PanelProcess second(dir_ / "second", {"--config", Config("second"), "--no-stdin"});
  EXPECT_EQ(second.Wait(), 2) << second.Output();
  EXPECT_THAT(second.Output(), ::testing::HasSubstr("--store: "));
  EXPECT_EQ(first.Stop(SIGTERM), 0);
}

TEST_F(Plant, AKilledPanelLeavesItsWillOffline) {
  PanelProcess panel(dir_, Args(Config()));
  ASSERT_TRUE(StateIs(1, "3")) << panel.Output();
  EXPECT_THAT(Retained(prefix_ + "/_panel/" + prefix_ + "/status"),
              ::testing::HasSubstr("\"online\""));
  panel.Stop(SIGKILL);
  // The broker sends the will once the keep-alive has run out.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Retained(prefix_ + "/_panel/" + prefix_ + "/status").find("\"offline\"") !=
               std::string::npos;
      },
      40s));
}

TEST_F(Plant, TheSecureListenerTakesTheRightPasswordAndRefusesAWrongOne) {
  const std::string broker = Env("TARVIK_MQTT_BROKER_DIR");
  std::ofstream(dir_ / "right.password") << "panel-secret\n";
  std::ofstream(dir_ / "wrong.password") << "guess\n";
  auto store = [&](const char* password) {
    return "url = \"mqtts://127.0.0.1:" + std::to_string(SecurePort()) + "/" + prefix_ +
           "\"\nuser = \"panel\"\npassword_file = \"" + (dir_ / password).string() +
           "\"\nca_file = \"" + broker + "/ca.crt\"\n";
  };
  {
    PanelProcess wrong(dir_ / "wrong",
                       {"--config", Config("wrong", store("wrong.password")), "--no-stdin"});
    EXPECT_EQ(wrong.Wait(), 2) << wrong.Output();
    EXPECT_THAT(wrong.Output(), ::testing::HasSubstr("--store: "));
    EXPECT_THAT(wrong.Output(), ::testing::Not(::testing::HasSubstr("guess")));
  }
  PanelProcess right(dir_ / "right", Args(Config("right", store("right.password"))));
  EXPECT_TRUE(right.WaitOutput("lamp Verbunden")) << right.Output();
  EXPECT_THAT(right.Output(), ::testing::Not(::testing::HasSubstr("panel-secret")));
  EXPECT_EQ(right.Stop(SIGTERM), 0);
}

// The broker away and back: a test of its own, with a broker and simulators of its own.
TEST_F(Plant, BrokerRestartWithARequestPendingServesItExactlyOnce) {
  const std::string brokerDir = Env("TARVIK_MQTT_BROKER_DIR");
  const std::string restartBroker =
      Quote(Env("TARVIK_MQTT_BROKER_SCRIPT")) + " restart " + Quote(brokerDir);
  PanelProcess panel(dir_, Args(Config()));
  ASSERT_TRUE(StateIs(1, "3") && StateIs(2, "3")) << panel.Output();

  // Killed: the controls report the store's failures and go on supervising their links.
  Shell("kill -KILL " + FirstLine(brokerDir + "/pid"));
  EXPECT_TRUE(panel.WaitOutput("! error 21001")) << panel.Output();
  Shell(restartBroker);
  // Back: the store has subscribed again, so a request set now is served.
  Publish(Topic(prefix_, "_hm_settemp", 1), Temps(150));
  Publish(Topic(prefix_, "_hm_read", 1), "-1");
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(prefix_, "_hm_read", 1)) == "0"; }, 30s))
      << panel.Output();

  // A write request that cannot be served yet (unit 2's simulator is away) survives a
  // clean restart of the broker, and is served once the unit is back: exactly once.
  Shell("kill -TERM " + FirstLine(Env("TARVIK_SIMS_DIR") + "/pid2"));
  ASSERT_TRUE(StateIs(2, "2", 40s)) << panel.Output();
  Publish(Topic(prefix_, "_hm_settemp", 2), Temps(168));
  Publish(Topic(prefix_, "_hm_send", 2), "-1");
  Shell(restartBroker);
  Shell(Quote(Env("TARVIK_SIMS_SCRIPT")) + " restart " + Quote(Env("TARVIK_SIM_PATH")) + " " +
        Quote(Env("TARVIK_SIMS_DIR")) + " 2");
  EXPECT_TRUE(WaitFor([&] { return SimTemps(2) == std::vector<int>(20, 168); }, 60s))
      << panel.Output();
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(prefix_, "_hm_send", 2)) == "0"; }));
  EXPECT_EQ(panel.Stop(SIGTERM), 0);
  EXPECT_EQ(TracedCount("\"c\":\"2\",\"ev\":\"device.put\""), 1);
}

}  // namespace
}  // namespace tarvik::plant
