// The other screen of the store's tests: the broker that the fixture started and
// mosquitto's command-line clients, which are not our code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt::testing {

// The fixture's folder (TARVIK_MQTT_BROKER_DIR) and what it wrote there.
std::string BrokerDir();
uint16_t BrokerPort();
uint16_t SecurePort();

// Settings for a store on the plain listener: its own prefix, so that tests do not see
// each other's retained values, unit M1 1 unless told, reconnection after a second.
MqttSettings StoreSettings(const std::string& prefix, std::vector<MqttUnit> units = {{"M1", 1}},
                           const std::string& panel = "");

// The topic of unit M1 1's variable with `suffix` under `prefix`, in the default layout.
std::string Topic(const std::string& prefix, const std::string& suffix, int16_t number = 1);
std::string Name(const std::string& suffix, int16_t number = 1);

// Runs a shell command; its standard output.
std::string Shell(const std::string& command);
std::string Quote(const std::string& text);

// mosquitto_pub, retained at QoS 1, on the plain listener.
void Publish(const std::string& topic, const std::string& payload);
// The retained payload of `topic` as mosquitto_sub sees it now; empty if there is none.
std::string Retained(const std::string& topic);

// A store in a child process of its own, as another panel's: the constructor returns once
// it is ready (Ready()) or has given up; Kill() ends it with SIGKILL, as a crash or a power
// cut would, and so does the destructor if it still runs.
class StoreProcess {
 public:
  explicit StoreProcess(const MqttSettings& settings);
  ~StoreProcess();
  StoreProcess(const StoreProcess&) = delete;
  StoreProcess& operator=(const StoreProcess&) = delete;
  bool Ready() const noexcept { return ready_; }
  void Kill();

 private:
  int pid_ = -1;
  bool ready_ = false;
};

// Calls `done` until it is true or `deadline` has passed; whether it became true.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::seconds(15));

// The error number that `call` throws, or 0.
int32_t ErrorOf(const std::function<void()>& call, std::string* text = nullptr);

}  // namespace tarvik::mqtt::testing
