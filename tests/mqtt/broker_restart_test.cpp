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
    return store.ReadValue(name).Identical(expected);
  } catch (const RuntimeError&) {
    return false;
  }
}

TEST(BrokerRestart, TheStoreFailsWhileItIsAwayAndCatchesUpAfter) {
  const std::string p = "restart";
  MqttStore store(StoreSettings(p));
  ASSERT_TRUE(store.WaitReady(std::chrono::seconds(10)));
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
  ASSERT_TRUE(store.WaitReady(std::chrono::seconds(10)));
  Broker("freeze");
  // Served, but the broker never acknowledges the reset, and then it dies.
  store.WriteValue(Name("_hm_send"), Variant::Integer(0));
  Broker("kill");
  ASSERT_TRUE(WaitFor([&] { return !store.Connected(); }));
  Broker("restart");
  Publish(Topic(p, "_hm_send"), "-1");  // a new request while the store is away
  ASSERT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_send"), Variant::Integer(-1)); }));
  store.Poll();
  EXPECT_EQ(Retained(Topic(p, "_hm_send")), "-1");
  EXPECT_TRUE(Reads(store, Name("_hm_send"), Variant::Integer(-1)));
}

// A power cut: the broker saved the panel's presence "online", then broker and panel went
// down together, so no will ever says "offline". The presence is taken over by a panel of
// the same name at once, and dies with its lease for a panel of another name.
TEST(BrokerRestart, AStalePresenceAfterAPowerCutLocksNoPanelOut) {
  const std::string p = "powercut";
  // A lease that outlives the broker's restart, so that its presence is still there and
  // only the takeover can let the next panel of the name in.
  MqttSettings settings = StoreSettings(p, {{"M1", 1}}, "line1");
  settings.presenceRenewSeconds = 60;
  StoreProcess gone(settings);
  ASSERT_TRUE(gone.Ready());
  Broker("save");  // the presence "online" on disk
  Broker("kill");
  gone.Kill();
  Broker("restart");
  const std::string stale = Retained(p + "/_panel/line1/status");
  ASSERT_THAT(stale, ::testing::HasSubstr(R"("status":"online")")) << stale;

  {
    MqttStore again(StoreSettings(p, {{"M1", 1}}, "line1"));
    EXPECT_TRUE(again.WaitReady(std::chrono::seconds(10)));
  }
  // The same once more, met by a panel of another name: it waits out the lease (three
  // renewal periods of a second here), then serves.
  Publish(p + "/_panel/line1/status",
          R"({"status":"online","session":"gone","claimed":1,"serving":true,"lease":3,)"
          R"("units":[{"designation":"M1","number":1}]})");
  MqttStore other(StoreSettings(p, {{"M1", 1}}, "line2"));
  EXPECT_FALSE(other.WaitReady(std::chrono::seconds(10)));
  EXPECT_TRUE(WaitFor([&] { return other.Ready(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tarvik::mqtt
