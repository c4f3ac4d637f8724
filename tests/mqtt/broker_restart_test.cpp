// The broker stopped and started again under a running store (this test has a broker of
// its own). Persistence is on, as a plant's broker needs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "broker_clients.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

using namespace testing;  // NOLINT: the broker helpers

void Broker(const std::string& command) {
  const char* script = std::getenv("TARVIK_MQTT_BROKER_SCRIPT");
  ASSERT_NE(script, nullptr);
  ASSERT_EQ(std::system((Quote(script) + " " + command + " " + Quote(BrokerDir())).c_str()), 0);
}

bool Reads(MqttStore& store, const std::string& name, const Variant& expected) {
  try {
    return store.ReadValue(name).identical(expected);
  } catch (const RuntimeError&) {
    return false;
  }
}

TEST(BrokerRestart, TheStoreFailsWhileItIsAwayAndCatchesUpAfter) {
  const std::string p = "restart";
  MqttStore store(StoreSettings(p));
  ASSERT_TRUE(store.waitReady(std::chrono::seconds(10)));
  store.WriteValue(Name("_hm_zustand"), Variant::Integer(3));
  Publish(Topic(p, "_hm_send"), "-1");  // a request pending when the broker goes
  ASSERT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_send"), Variant::Integer(-1)); }));
  ASSERT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_zustand")) == "3"; }));

  Broker("stop");
  std::string text;
  EXPECT_TRUE(WaitFor([&] {
    return ErrorOf([&] { store.ReadValue(Name("_hm_send")); }, &text) == err::kNotConnected;
  }));
  EXPECT_THAT(text, ::testing::HasSubstr("is not reachable"));
  EXPECT_EQ(ErrorOf([&] { store.WriteValue(Name("_hm_send"), Variant::Integer(0)); }),
            err::kNotConnected);

  Broker("restart");
  Publish(Topic(p, "_hm_read"), "-1");  // set before or after the store is back
  EXPECT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_read"), Variant::Integer(-1)); }));
  // What the broker kept across its restart is what the store reads now.
  EXPECT_TRUE(Reads(store, Name("_hm_send"), Variant::Integer(-1)));
  EXPECT_TRUE(Reads(store, Name("_hm_zustand"), Variant::Integer(3)));
  store.WriteValue(Name("_hm_send"), Variant::Integer(0));
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_send")) == "0"; }));
}

TEST(BrokerRestart, AWriteCutOffByALostConnectionIsNotSentAgainOverANewerValue) {
  const std::string p = "cutoff";
  MqttSettings settings = StoreSettings(p);
  // Time enough to set the new request before the store is back.
  settings.reconnectMinSeconds = settings.reconnectMaxSeconds = 4;
  MqttStore store(settings);
  ASSERT_TRUE(store.waitReady(std::chrono::seconds(10)));
  Broker("freeze");
  // Served, but the broker never acknowledges the reset, and then it dies.
  store.WriteValue(Name("_hm_send"), Variant::Integer(0));
  Broker("kill");
  ASSERT_TRUE(WaitFor([&] { return !store.connected(); }));
  Broker("restart");
  Publish(Topic(p, "_hm_send"), "-1");  // a new request while the store is away
  ASSERT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_send"), Variant::Integer(-1)); }));
  store.poll();
  EXPECT_EQ(Retained(Topic(p, "_hm_send")), "-1");
  EXPECT_TRUE(Reads(store, Name("_hm_send"), Variant::Integer(-1)));
}

}  // namespace
}  // namespace tarvik::mqtt
