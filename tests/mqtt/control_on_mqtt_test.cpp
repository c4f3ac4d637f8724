// A control on the MQTT store, its timers on a virtual clock, the unit simulated: another
// screen sets its requests with mosquitto_pub and sees the link state and the set
// temperatures at the broker. Only the broker is real, so the test steps the control one
// virtual second at a time until the broker shows what it waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "broker_clients.h"
#include "tarvik/mqtt/mqtt_store.h"
#include "tarvik/tarvik.h"

namespace tarvik::mqtt {
namespace {

using namespace testing;  // NOLINT: the broker helpers
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class RecordingMessenger : public ErrorMessenger {
 public:
  void ErrMessage(double number, const std::string& description, const std::string&,
                  std::string reportText, bool) override {
    reports->push_back(std::to_string(static_cast<int>(number)) + " " + description + " (" +
                       reportText + ")");
  }
  std::shared_ptr<std::vector<std::string>> reports;
};

VariantArray Temps(int first, int count) {
  std::vector<Variant> v;
  for (int i = 0; i < count; ++i) v.push_back(Variant::Integer(static_cast<int16_t>(first + i)));
  return VariantArray::FromValues(VarType::Integer, std::move(v));
}

TEST(ControlOnMqtt, ServesTheRequestsOfAnotherScreenAndMirrorsItsState) {
  const std::string p = "control";
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarvik-mqtt-control-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto reports = std::make_shared<std::vector<std::string>>();
  VirtualLoop loop;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  auto module = std::make_unique<Module>();
  module->setApplicationPath((dir / "Ocx").string());
  module->setMessengerFactory([reports] {
    auto m = std::make_shared<RecordingMessenger>();
    m->reports = reports;
    return m;
  });
  module->setStoreFactory([&] { return MakeMqttStore(StoreSettings(p)); });
  auto* store = dynamic_cast<MqttStore*>(&module->processVariables());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->waitReady(std::chrono::seconds(10)));
  auto units = RegisterSimulatedUnits(*module, [&](Millis d) { loop.consume(d); });

  auto control = Tarvik::Create(site, *module);
  control->Init(1, 0, "M1", true);
  loop.runUntil(Millis(4500));
  ASSERT_EQ(control->state().KommZustand, kVerbunden);
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_zustand")) == "3"; }));

  // Steps the control until `done`, under a deadline of real time.
  auto stepUntil = [&](const std::function<bool()>& done) {
    return WaitFor([&] {
      loop.runFor(Millis(1000));
      return done();
    });
  };

  // A write request: the set temperatures first, then the flag, from one client each.
  Publish(Topic(p, "_hm_settemp"), EncodePayload(Temps(150, 20)));
  Publish(Topic(p, "_hm_send"), "true");
  EXPECT_TRUE(stepUntil([&] { return Retained(Topic(p, "_hm_send")) == "0"; }));
  const Variant& device = units->unit(1).setTemp();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(device.array().at({i}).toInteger(), 150 + i) << i;

  // A read request: the unit's set temperatures come back in the typed form.
  units->unit(1).setSetTemp(Temps(200, 30));
  Publish(Topic(p, "_hm_read"), "-1");
  EXPECT_TRUE(stepUntil([&] { return Retained(Topic(p, "_hm_read")) == "0"; }));
  const Variant back = DecodePayload(Retained(Topic(p, "_hm_settemp")));
  ASSERT_TRUE(back.isArray());
  EXPECT_EQ(back.array().elementType(), VarType::Integer);
  EXPECT_EQ(back.array().at({0}).toInteger(), 200);
  EXPECT_EQ(back.array().at({19}).toInteger(), 219);

  // 1 is no request.
  Publish(Topic(p, "_hm_send"), "1");
  ASSERT_TRUE(WaitFor([&] {
    store->poll();
    return store->ReadValue(Name("_hm_send")).identical(Variant::Integer(1));
  }));
  for (int i = 0; i < 3; ++i) loop.runFor(Millis(1000));
  EXPECT_EQ(Retained(Topic(p, "_hm_send")), "1");

  // The teardown's 0 is at the broker, and the panel is offline, once the store is gone.
  control.reset();
  module.reset();
  EXPECT_EQ(Retained(Topic(p, "_hm_zustand")), "0");
  EXPECT_THAT(Retained(p + "/_panel/panel-" + p + "/status"), HasSubstr("offline"));
  EXPECT_THAT(*reports, IsEmpty());
  std::filesystem::remove_all(dir);
}

// Another screen left a 60 KB object nested 30,000 deep on the set temperatures, retained,
// so the panel finds it at every start. It is an unusable value of that one variable, with
// a short reason, and the panel goes on serving; a good value in its place is written.
TEST(ControlOnMqtt, ARetainedPayloadNestedDeepIsAnErrorOfItsVariableOnly) {
  const std::string p = "nested";
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarvik-mqtt-nested-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string nested = "{\"a\":" + std::string(30000, '[') + std::string(30000, ']') + "}";
  ASSERT_LT(nested.size(), MqttSettings{}.maxPayloadBytes);  // the decoder gets to see it
  Publish(Topic(p, "_hm_settemp"), nested);
  Publish(Topic(p, "_hm_send"), "true");

  auto reports = std::make_shared<std::vector<std::string>>();
  VirtualLoop loop;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  auto module = std::make_unique<Module>();
  module->setApplicationPath((dir / "Ocx").string());
  module->setMessengerFactory([reports] {
    auto m = std::make_shared<RecordingMessenger>();
    m->reports = reports;
    return m;
  });
  module->setStoreFactory([&] { return MakeMqttStore(StoreSettings(p)); });
  auto* store = dynamic_cast<MqttStore*>(&module->processVariables());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->waitReady(std::chrono::seconds(10)));
  std::string text;
  ASSERT_TRUE(WaitFor([&] {
    return ErrorOf([&] { store->ReadValue(Name("_hm_settemp")); }, &text) == err::kBadPayload;
  }));
  EXPECT_THAT(text, HasSubstr("nested deeper than"));
  EXPECT_LT(text.size(), 300u) << text;
  EXPECT_TRUE(store->ReadValue(Name("_hm_send")).identical(Variant::Boolean(true)));

  // The control connects, mirrors its state and meets the value with the write request.
  auto units = RegisterSimulatedUnits(*module, [&](Millis d) { loop.consume(d); });
  auto control = Tarvik::Create(site, *module);
  control->Init(1, 0, "M1", true);
  auto stepUntil = [&](const std::function<bool()>& done) {
    return WaitFor([&] {
      loop.runFor(Millis(1000));
      return done();
    });
  };
  EXPECT_TRUE(stepUntil([&] { return !reports->empty(); }));
  ASSERT_FALSE(reports->empty());
  EXPECT_THAT(reports->front(), ::testing::StartsWith("21003 "));
  EXPECT_THAT(reports->front(), HasSubstr("nested deeper than"));
  EXPECT_LT(reports->front().size(), 400u) << reports->front();
  EXPECT_EQ(Retained(Topic(p, "_hm_send")), "true");  // not served: it waits

  // Once another screen puts good values there, the request is served.
  Publish(Topic(p, "_hm_settemp"), EncodePayload(Temps(150, 20)));
  EXPECT_TRUE(stepUntil([&] { return Retained(Topic(p, "_hm_send")) == "0"; }));
  EXPECT_EQ(units->unit(1).setTemp().array().at({19}).toInteger(), 169);
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_zustand")) == "3"; }));
  control.reset();
  module.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::mqtt
