// Two screens and the panel on one broker: screen A sets a request, and screen B sets one
// of its own while the panel is still serving A's, at a moment that a hook in the device
// calls picks (the unit is a hotmelt-sim whose every answer is delayed, so the moment
// lasts). For every interleaving both requests' values must reach the unit, B's last, and
// no flag may read 0 at the broker before the values of the request it acknowledges are on
// the unit. The control runs on a virtual clock; the broker, the simulator and the device
// calls are real, and every wait has a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "broker_clients.h"
#include "sim_process.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/mqtt/mqtt_store.h"
#include "tarvik/tarvik.h"

namespace tarvik {
namespace {

using Clock = std::chrono::steady_clock;
using modbus::testing::SimProcess;
using namespace mqtt::testing;  // NOLINT: the broker helpers

constexpr const char* kSetTemp = "HotmeltTest\\SetTemp";

// When screen B publishes, counted in the device calls of the request being served.
enum class Moment { DuringDeviceRead, DuringDeviceWrite, AfterDeviceWrite };

// The device calls, with a hook at a chosen moment of the set-temperature calls and a
// record of what was written and when.
class HookedDataAccess : public DeviceDataAccess {
 public:
  struct Written {
    std::vector<int> values;
    Clock::time_point done;
  };
  HookedDataAccess(std::shared_ptr<DeviceDataAccess> inner) : inner_(std::move(inner)) {}
  void Start() override { inner_->Start(); }
  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override {
    if (item == kSetTemp) Fire(Moment::DuringDeviceRead);
    return inner_->ValueWithTimeout(item, timeout);
  }
  void PutValueWithTimeout(const std::string& item, int16_t timeout,
                           const Variant& value) override {
    if (item == kSetTemp) Fire(Moment::DuringDeviceWrite);
    inner_->PutValueWithTimeout(item, timeout, value);
    if (item != kSetTemp) return;
    std::vector<int> v;
    for (int i = 0; i < 20; ++i) v.push_back(value.Array().At({i}).ToLong());
    {
      std::lock_guard lock(mutex_);
      written_.push_back({std::move(v), Clock::now()});
    }
    Fire(Moment::AfterDeviceWrite);
  }

  // `hook` runs once, at the next `moment`; for the two "during" moments on a thread of
  // its own while the device call goes on.
  void Arm(Moment moment, std::function<void()> hook) {
    moment_ = moment;
    hook_ = std::move(hook);
  }
  std::vector<Written> GetWritten() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  ~HookedDataAccess() override {
    if (worker_.joinable()) worker_.join();
  }

 private:
  void Fire(Moment m) {
    if (!hook_ || m != moment_) return;
    auto hook = std::move(hook_);
    hook_ = nullptr;
    if (m == Moment::AfterDeviceWrite) {
      hook();
    } else {
      worker_ = std::thread(std::move(hook));
    }
  }

  std::shared_ptr<DeviceDataAccess> inner_;
  Moment moment_{};
  std::function<void()> hook_;
  std::thread worker_;
  mutable std::mutex mutex_;
  std::vector<Written> written_;
};

// Another client that watches a flag's topic: when each 0 arrived.
class FlagWatcher {
 public:
  explicit FlagWatcher(const std::string& topic) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto& w = *static_cast<FlagWatcher*>(self);
      const std::string payload(static_cast<const char*>(m->payload), m->payloadlen);
      std::lock_guard lock(w.mutex_);
      if (payload == "0") w.zeros_.push_back(Clock::now());
    });
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int) {
      mosquitto_subscribe(m, nullptr, static_cast<FlagWatcher*>(self)->topic_.c_str(), 1);
    });
    topic_ = topic;
    mosquitto_connect(mosq_, "127.0.0.1", BrokerPort(), 10);
    mosquitto_loop_start(mosq_);
  }
  ~FlagWatcher() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  std::vector<Clock::time_point> Zeros() const {
    std::lock_guard lock(mutex_);
    return zeros_;
  }

 private:
  mosquitto* mosq_ = nullptr;
  std::string topic_;
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> zeros_;
};

std::string Temps(int first) {
  std::string s = "[";
  for (int i = 0; i < 20; ++i) s += (i ? "," : "") + std::to_string(first + i);
  return s + "]";
}

std::vector<int> Values(int first) {
  std::vector<int> v;
  for (int i = 0; i < 20; ++i) v.push_back(first + i);
  return v;
}

void PublishAt(int qos, const std::string& topic, const std::string& payload) {
  Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(BrokerPort()) + " -r -q " +
        std::to_string(qos) + " -t " + Quote(topic) + " -m " + Quote(payload));
}

struct Interleaving {
  const char* what;
  bool aReads;  // A's request is a read request; otherwise a write request
  Moment moment;
  int qosB;  // the QoS of screen B's two publications
};

void PrintTo(const Interleaving& c, std::ostream* out) { *out << c.what; }

class SharedBroker : public ::testing::TestWithParam<Interleaving> {};

TEST_P(SharedBroker, EveryRequestReachesTheUnitAndNoFlagIsResetBeforeItsValues) {
  const Interleaving& c = GetParam();
  std::string p = "shared-" + std::to_string(getpid()) + "-";
  for (const char ch : std::string(c.what)) p += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  SimProcess sim({"--latency", "300"});
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tarvik-shared-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  VirtualLoop loop;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  Module module;
  module.SetApplicationPath((dir / "Ocx").string());
  module.SetStoreFactory([&] { return mqtt::MakeMqttStore(StoreSettings(p)); });
  auto* store = dynamic_cast<mqtt::MqttStore*>(&module.GetProcessVariables());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->WaitReady(std::chrono::seconds(10)));
  modbus::ModbusConfig config;
  config.port = sim.Port();
  modbus::RegisterModbusServer(module.Classes(), config);
  std::shared_ptr<HookedDataAccess> device;
  module.Classes().Register(kDataAccessClass, [&](const CreationContext&) {
    device = std::make_shared<HookedDataAccess>(modbus::MakeModbusDataAccess(config));
    return device;
  });

  auto control = Tarvik::Create(site, module);
  control->Init(1, 0, "M1", true);
  auto stepUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      loop.RunFor(Millis(1000));
    }
    return true;
  };
  ASSERT_TRUE(stepUntil([&] { return control->State().KommZustand == kVerbunden; },
                        std::chrono::seconds(20)));

  const std::string send = Topic(p, "_hm_send");
  const std::string read = Topic(p, "_hm_read");
  const std::string settemp = Topic(p, "_hm_settemp");
  FlagWatcher sendWatch(send);
  FlagWatcher readWatch(read);
  // Screen A's request.
  if (c.aReads) {
    PublishAt(1, settemp, Temps(0));
    PublishAt(1, read, "-1");
  } else {
    PublishAt(1, settemp, Temps(300));
    PublishAt(1, send, "-1");
  }
  // Screen B's write request, at the chosen moment of A's.
  std::atomic<bool> bPublished = false;
  Clock::time_point bAt;
  device->Arm(c.moment, [&] {
    bAt = Clock::now();
    PublishAt(c.qosB, settemp, Temps(400));
    PublishAt(c.qosB, send, "-1");
    bPublished = true;
  });

  auto flagsServed = [&] {
    return bPublished && Retained(send) == "0" && (!c.aReads || Retained(read) == "0") &&
           !device->GetWritten().empty() && device->GetWritten().back().values == Values(400);
  };
  ASSERT_TRUE(stepUntil(flagsServed, std::chrono::seconds(40)))
      << "send " << Retained(send) << ", read " << Retained(read) << ", B published "
      << bPublished;
  // Some more ticks: nothing changes any more, nothing is served twice over B's values.
  loop.RunFor(Millis(3000));
  EXPECT_EQ(sim.Shown("settemp").substr(0, 3), "400");
  EXPECT_EQ(Retained(send), "0");

  const auto written = device->GetWritten();
  // A's values went to the unit before B's (for a read request, A wrote nothing).
  if (!c.aReads) {
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written.front().values, Values(300));
  }
  // Every 0 on the send flag after B had published came when B's values were on the unit.
  auto bOnUnitBy = [&](Clock::time_point t) {
    for (const auto& w : written) {
      if (w.values == Values(400) && w.done <= t) return true;
    }
    return false;
  };
  for (const auto& zero : sendWatch.Zeros()) {
    if (zero > bAt) {
      EXPECT_TRUE(bOnUnitBy(zero)) << "a send flag reset before B's values";
    }
  }
  // A read request is served too: the broker's set temperatures are what the unit holds.
  if (c.aReads) {
    EXPECT_THAT(Retained(settemp), ::testing::HasSubstr("400,401,402"));
    EXPECT_FALSE(readWatch.Zeros().empty());
  }
  control.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, SharedBroker,
    ::testing::Values(
        Interleaving{"write, B during the device read, QoS 1", false, Moment::DuringDeviceRead, 1},
        Interleaving{"write, B during the device read, QoS 0", false, Moment::DuringDeviceRead, 0},
        Interleaving{"write, B during the device write, QoS 1", false, Moment::DuringDeviceWrite,
                     1},
        Interleaving{"write, B during the device write, QoS 0", false, Moment::DuringDeviceWrite,
                     0},
        Interleaving{"write, B as the flag is reset, QoS 1", false, Moment::AfterDeviceWrite, 1},
        Interleaving{"write, B as the flag is reset, QoS 0", false, Moment::AfterDeviceWrite, 0},
        Interleaving{"read, B during the device read, QoS 1", true, Moment::DuringDeviceRead, 1},
        Interleaving{"read, B during the device read, QoS 0", true, Moment::DuringDeviceRead, 0}),
    [](const ::testing::TestParamInfo<Interleaving>& info) {
      std::string name = info.param.what;
      std::string out;
      for (char ch : name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return out;
    });

}  // namespace
}  // namespace tarvik
