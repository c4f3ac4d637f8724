// The store against a real broker, with mosquitto's command-line clients as the other
// screen. Each test has a prefix of its own, so retained values do not leak between them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <memory>

#include "broker_clients.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

using namespace testing;  // NOLINT: the broker helpers
using ::testing::HasSubstr;

constexpr auto kReady = std::chrono::seconds(10);

bool Reads(MqttStore& store, const std::string& name, const Variant& expected) {
  try {
    return store.ReadValue(name).Identical(expected);
  } catch (const RuntimeError&) {
    return false;
  }
}

VariantArray SetTemps(int16_t first, int32_t lower = 0) {
  std::vector<Variant> v;
  for (int i = 0; i < 20; ++i) v.push_back(Variant::Integer(static_cast<int16_t>(first + i)));
  return VariantArray::FromValues(VarType::Integer, std::move(v), lower);
}

TEST(MqttStore, SharesTheVariablesWithAnotherClient) {
  const std::string p = "roundtrip";
  // What another screen set before the panel started is there once the store is ready.
  Publish(Topic(p, "_hm_settemp"), R"({"type":"i16[]","values":[160,161]})");
  Publish(Topic(p, "_hm_send"), "true");
  MqttStore store(StoreSettings(p));
  ASSERT_TRUE(store.WaitReady(kReady));
  EXPECT_TRUE(store.ReadValue(Name("_hm_send")).Identical(Variant::Boolean(true)));
  EXPECT_EQ(store.ReadValue(Name("_hm_settemp")).Array().Ubound(), 1);
  EXPECT_TRUE(store.ReadValue(Name("_hm_read")).IsEmpty());  // never published

  // What the control writes is at the broker, and reads back equal.
  store.WriteValue(Name("_hm_zustand"), Variant::Integer(3));
  store.WriteValue(Name("_hm_settemp"), SetTemps(150, 1));
  EXPECT_TRUE(store.ReadValue(Name("_hm_settemp")).Identical(SetTemps(150, 1)));
  // A write goes out on the store's thread; it does not wait for the broker.
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_zustand")) == "3"; }));
  EXPECT_TRUE(DecodePayload(Retained(Topic(p, "_hm_settemp"))).Identical(SetTemps(150, 1)));

  // A request set while the store runs arrives without a call waiting for it.
  Publish(Topic(p, "_hm_read"), "-1");
  EXPECT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_read"), Variant::Integer(-1)); }));

  // A payload that is no value is an error of the read, until a good one replaces it.
  Publish(Topic(p, "_hm_zustand"), "{oops");
  std::string text;
  EXPECT_TRUE(WaitFor([&] {
    return ErrorOf([&] { store.ReadValue(Name("_hm_zustand")); }, &text) == err::kBadPayload;
  }));
  EXPECT_THAT(text, HasSubstr("not JSON"));
  Publish(Topic(p, "_hm_zustand"), "2");
  EXPECT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_zustand"), Variant::Integer(2)); }));

  // A name outside the units it serves is refused, not invented.
  EXPECT_EQ(ErrorOf([&] { store.ReadValue(Name("_hm_send", 7)); }), err::kUnknownVariable);
  EXPECT_EQ(ErrorOf([&] { store.WriteValue("x", Variant::Integer(0)); }), err::kUnknownVariable);
}

TEST(MqttStore, ASecondRequestRightAfterTheFirstWasAcknowledgedIsServed) {
  const std::string p = "second";
  MqttStore store(StoreSettings(p));
  ASSERT_TRUE(store.WaitReady(kReady));
  const std::string send = Name("_hm_send");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Publish(Topic(p, "_hm_send"), "-1");
    ASSERT_TRUE(WaitFor([&] { return Reads(store, send, Variant::Integer(-1)); }));
    store.WriteValue(send, Variant::Integer(0));  // served
    ASSERT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_send")) == "0"; }));
    Publish(Topic(p, "_hm_send"), "-1");  // the next one, at once
    ASSERT_TRUE(WaitFor([&] { return Reads(store, send, Variant::Integer(-1)); }));
  }
}

TEST(MqttStore, AFloodLeavesOneMessagePerTopicWaiting) {
  const std::string p = "flood";
  // Five units: more names than a panel usually has.
  MqttStore store(StoreSettings(p, {{"M1", 1}, {"M1", 2}, {"M1", 3}, {"M1", 4}, {"M1", 5}}));
  ASSERT_TRUE(store.WaitReady(kReady));
  // Nothing drains the queue while the flood comes in; it never holds more than one
  // message per variable of the units.
  const std::string flood =
      "seq 1 20000 | mosquitto_pub -h 127.0.0.1 -p " + std::to_string(BrokerPort()) +
      " -q 1 -l -t " + Quote(Topic(p, "_hm_settemp")) + " & seq 1 20000 | mosquitto_pub " +
      "-h 127.0.0.1 -p " + std::to_string(BrokerPort()) + " -q 1 -l -t " +
      Quote(Topic(p, "_hm_send", 2)) + " & " + "mosquitto_pub -h 127.0.0.1 -p " +
      std::to_string(BrokerPort()) + " -q 1 -t " + Quote(p + "/unrelated") + " -m 1; wait";
  std::size_t most = 0;
  std::atomic<bool> flooding = true;
  std::thread sampler([&] {
    while (flooding) most = std::max(most, store.Queued());
  });
  Shell(flood);
  flooding = false;
  sampler.join();
  EXPECT_LE(most, 20u);
  EXPECT_GE(most, 1u);
  EXPECT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_settemp"), Variant::Integer(20000)); }));
  EXPECT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_send", 2), Variant::Integer(20000)); }));
}

TEST(MqttStore, FailsAtOnceWhileTheBrokerIsAwayAndStopsWithoutWaitingForIt) {
  struct Case {
    const char* what;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"nothing listens", "127.0.0.1", 1},
      {"no answer at all", "10.255.255.1", 1883},  // a connection attempt that hangs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MqttSettings s = StoreSettings("away");
    s.host = c.host;
    s.port = c.port;
    auto store = std::make_unique<MqttStore>(s);
    std::string text;
    EXPECT_EQ(ErrorOf([&] { store->ReadValue(Name("_hm_send")); }, &text), err::kNotConnected);
    EXPECT_THAT(text, HasSubstr(StoreUrl(s) + " is not reachable"));
    EXPECT_EQ(ErrorOf([&] { store->WriteValue(Name("_hm_zustand"), Variant::Integer(0)); }),
              err::kNotConnected);
    EXPECT_FALSE(store->Connected());
    auto stopped = std::async(std::launch::async, [&] { store.reset(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
}

std::string PresenceOf(const std::string& prefix, const std::string& panel) {
  return Retained(prefix + "/_panel/" + panel + "/status");
}

TEST(MqttStore, TellsItsPresenceAndRefusesAUnitThatAnotherPanelServes) {
  const std::string p = "presence";
  auto first = std::make_unique<MqttStore>(StoreSettings(p, {{"M1", 1}, {"M1", 2}}, "first"));
  ASSERT_TRUE(first->WaitReady(kReady));
  // The store serves from the moment it decides; its presence says so right after.
  WaitFor([&] { return PresenceOf(p, "first").find(R"("serving":true)") != std::string::npos; });
  EXPECT_THAT(PresenceOf(p, "first"), AllOf(HasSubstr(R"("status":"online")"),
                                            HasSubstr(R"("serving":true)"),
                                            HasSubstr(R"({"designation":"M1","number":2})")));

  struct Case {
    const char* panel;
    int16_t unit;
    const char* why;
  } refused[] = {
      {"second", 2, "unit M1 2 is served by the online panel \"first\""},
      {"first", 5, "another panel named \"first\" is online"},
  };
  for (const Case& c : refused) {
    MqttStore other(StoreSettings(p, {{"M1", c.unit}}, c.panel));
    EXPECT_FALSE(other.WaitReady(kReady));
    std::string text;
    EXPECT_EQ(ErrorOf([&] { other.ReadValue(Name("_hm_send", c.unit)); }, &text),
              err::kUnitServedElsewhere);
    EXPECT_THAT(text, HasSubstr(c.why));
  }
  // A refused panel leaves the serving one online (the same name's will is answered).
  EXPECT_TRUE(WaitFor([&] { return PresenceOf(p, "first").find("online") != std::string::npos; }));
  EXPECT_TRUE(first->Ready());

  // A panel for a served unit waits; when the one that serves stops, it takes over.
  MqttStore second(StoreSettings(p, {{"M1", 2}}, "second"));
  EXPECT_FALSE(second.WaitReady(kReady));
  // On a clean stop the teardown's 0 and the offline are at the broker when it returns.
  first->WriteValue(Name("_hm_zustand"), Variant::Integer(3));
  first->WriteValue(Name("_hm_zustand"), Variant::Integer(0));
  first.reset();
  EXPECT_EQ(Retained(Topic(p, "_hm_zustand")), "0");
  EXPECT_THAT(PresenceOf(p, "first"), HasSubstr(R"("status":"offline")"));
  EXPECT_TRUE(WaitFor([&] { return second.Ready(); }));
}

TEST(MqttStore, OfTwoPanelsStartedTogetherForOneUnitExactlyOneServes) {
  std::mt19937 random(7);
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE(run);
    const std::string p = "race" + std::to_string(run);
    const auto gap = std::chrono::milliseconds(random() % 21);
    std::unique_ptr<MqttStore> a, b;
    std::thread later([&] {
      std::this_thread::sleep_for(gap);  // the start-up gap under test, not a wait for an event
      b = std::make_unique<MqttStore>(StoreSettings(p, {{"M1", 1}}, "b"));
    });
    a = std::make_unique<MqttStore>(StoreSettings(p, {{"M1", 1}}, "a"));
    later.join();
    a->WaitReady(kReady);
    b->WaitReady(kReady);
    EXPECT_NE(a->Ready(), b->Ready()) << "gap " << gap.count() << " ms";
    // A request then reaches exactly one of them as something it may serve.
    Publish(Topic(p, "_hm_send"), "-1");
    MqttStore& serving = a->Ready() ? *a : *b;
    MqttStore& waiting = a->Ready() ? *b : *a;
    EXPECT_TRUE(WaitFor([&] { return Reads(serving, Name("_hm_send"), Variant::Integer(-1)); }));
    EXPECT_EQ(ErrorOf([&] { waiting.ReadValue(Name("_hm_send")); }), err::kUnitServedElsewhere);
  }
}

TEST(MqttStore, AHugeNestedPresenceCostsNoMoreThanItsBytes) {
  const std::string p = "hugepresence";
  MqttStore store(StoreSettings(p));
  ASSERT_TRUE(store.WaitReady(kReady));
  const auto peak = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0L;
  };
  const long before = peak();
  const std::string file = BrokerDir() + "/nested.json";
  {
    std::ofstream out(file);
    const std::size_t half = 25 * 1024 * 1024;
    out << std::string(half, '[') << std::string(half, ']');
  }
  Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(BrokerPort()) + " -q 1 -r -t " +
        Quote(p + "/_panel/evil/status") + " -f " + Quote(file));
  std::remove(file.c_str());
  // The store has taken it in once a publication behind it on the same broker arrives.
  Publish(Topic(p, "_hm_read"), "-1");
  EXPECT_TRUE(WaitFor([&] { return Reads(store, Name("_hm_read"), Variant::Integer(-1)); }));
  EXPECT_TRUE(store.Ready());
  // The payload itself passes through libmosquitto (50 MB); nothing is built from it. A
  // parse of it took 2 GB; the bound is a fault's, not a measurement.
#if !defined(__SANITIZE_THREAD__)  // whose shadow memory multiplies every allocation
  EXPECT_LT(peak() - before, 200L * 1024) << "kB more peak resident memory";
#else
  (void)before;
#endif
  Shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(BrokerPort()) + " -r -n -t " +
        Quote(p + "/_panel/evil/status"));
}

TEST(MqttStore, AKilledPanelIsOfflineByItsWill) {
  const std::string p = "will";
  StoreProcess doomed(StoreSettings(p, {{"M1", 1}}, "doomed"));
  ASSERT_TRUE(doomed.Ready());
  EXPECT_THAT(PresenceOf(p, "doomed"), HasSubstr("online"));
  doomed.Kill();
  EXPECT_TRUE(
      WaitFor([&] { return PresenceOf(p, "doomed").find("offline") != std::string::npos; }));
}

}  // namespace
}  // namespace tarvik::mqtt
