#include "broker_clients.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tarvik/process_variables.h"

namespace tarvik::mqtt::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  if (s.empty()) throw std::runtime_error("the broker fixture wrote no " + path);
  return s;
}

}  // namespace

std::string BrokerDir() {
  const char* dir = std::getenv("TARVIK_MQTT_BROKER_DIR");
  if (!dir) throw std::runtime_error("TARVIK_MQTT_BROKER_DIR is not set (run through ctest)");
  return dir;
}

uint16_t BrokerPort() { return static_cast<uint16_t>(std::stoi(ReadFile(BrokerDir() + "/port"))); }
uint16_t SecurePort() {
  return static_cast<uint16_t>(std::stoi(ReadFile(BrokerDir() + "/secure_port")));
}

MqttSettings StoreSettings(const std::string& prefix, std::vector<MqttUnit> units,
                           const std::string& panel) {
  MqttSettings s;
  s.port = BrokerPort();
  s.prefix = prefix;
  s.units = std::move(units);
  s.panelName = panel.empty() ? "panel-" + prefix : panel;
  s.reconnectMinSeconds = 1;
  s.reconnectMaxSeconds = 1;
  // Loopback delivers in a few milliseconds; the claims of a test's panels settle sooner.
  s.claimSettle = std::chrono::milliseconds(300);
  s.presenceRenewSeconds = 1;
  return s;
}

StoreProcess::StoreProcess(const MqttSettings& settings) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("no pipe for the store's process");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("no process for the store");
  if (pid_ == 0) {
    close(ready[0]);
    MqttStore store(settings);
    const char ok = store.WaitReady(std::chrono::seconds(10)) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ready_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
}

StoreProcess::~StoreProcess() { Kill(); }

void StoreProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string Name(const std::string& suffix, int16_t number) {
  return ProcessVariableName("M1", number, suffix);
}

std::string Topic(const std::string& prefix, const std::string& suffix, int16_t number) {
  MqttSettings s;
  s.prefix = prefix;
  return VariableTopic(s, {"M1", number}, suffix);
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string Shell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void Publish(const std::string& topic, const std::string& payload) {
  Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(BrokerPort()) + " -q 1 -r -t " +
        Quote(topic) + " -m " + Quote(payload));
}

std::string Retained(const std::string& topic) {
  // A retained message arrives at once after subscribing; -W bounds the wait for none.
  std::string out = Shell("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(BrokerPort()) + " -t " +
                          Quote(topic) + " -C 1 -W 2 --retained-only 2>/dev/null");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int32_t ErrorOf(const std::function<void()>& call, std::string* text) {
  try {
    call();
  } catch (const RuntimeError& e) {
    if (text) *text = e.Description();
    return e.Number();
  }
  return 0;
}

}  // namespace tarvik::mqtt::testing
