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
#include "tarvik/simulated_unit.h"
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

// A panel of one control on the MQTT store with prefix `prefix`, its timers on a virtual
// clock, its reports recorded, its log files in a folder of its own.
struct PanelOnBroker {
  explicit PanelOnBroker(const std::string& prefix)
      : dir(std::filesystem::temp_directory_path() /
            ("tarvik-mqtt-" + prefix + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir);
    module->SetApplicationPath((dir / "Ocx").string());
    module->SetMessengerFactory([r = reports] {
      auto m = std::make_shared<RecordingMessenger>();
      m->reports = r;
      return m;
    });
    module->SetStoreFactory([prefix] { return MakeMqttStore(StoreSettings(prefix)); });
    store = dynamic_cast<MqttStore*>(&module->GetProcessVariables());
  }
  ~PanelOnBroker() {
    control.reset();
    module.reset();
    std::filesystem::remove_all(dir);
  }
  // The simulated unit and the control on it, configured.
  void Start() {
    units = RegisterSimulatedUnits(*module, [this](Millis d) { loop.Consume(d); });
    control = Tarvik::Create(site, *module);
    control->Init(1, 0, "M1", true);
  }
  // Steps the control until `done`, under a deadline of real time.
  bool StepUntil(const std::function<bool()>& done) {
    return WaitFor([&] {
      loop.RunFor(Millis(1000));
      return done();
    });
  }

  std::filesystem::path dir;
  std::shared_ptr<std::vector<std::string>> reports = std::make_shared<std::vector<std::string>>();
  VirtualLoop loop;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  std::unique_ptr<Module> module = std::make_unique<Module>();
  MqttStore* store = nullptr;
  std::shared_ptr<SimulatedUnits> units;
  Tarvik::Ptr control;
};

TEST(ControlOnMqtt, ServesTheRequestsOfAnotherScreenAndMirrorsItsState) {
  const std::string p = "control";
  PanelOnBroker panel(p);
  ASSERT_NE(panel.store, nullptr);
  ASSERT_TRUE(panel.store->WaitReady(std::chrono::seconds(10)));
  panel.Start();
  panel.loop.RunUntil(Millis(4500));
  ASSERT_EQ(panel.control->State().KommZustand, kVerbunden);
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_zustand")) == "3"; }));

  // A write request: the set temperatures first, then the flag, from one client each.
  Publish(Topic(p, "_hm_settemp"), EncodePayload(Temps(150, 20)));
  Publish(Topic(p, "_hm_send"), "true");
  EXPECT_TRUE(panel.StepUntil([&] { return Retained(Topic(p, "_hm_send")) == "0"; }));
  const Variant& device = panel.units->Unit(1).SetTemp();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(device.Array().At({i}).ToInteger(), 150 + i) << i;

  // A read request: the unit's set temperatures come back in the typed form.
  panel.units->Unit(1).SetSetTemp(Temps(200, 30));
  Publish(Topic(p, "_hm_read"), "-1");
  EXPECT_TRUE(panel.StepUntil([&] { return Retained(Topic(p, "_hm_read")) == "0"; }));
  const Variant back = DecodePayload(Retained(Topic(p, "_hm_settemp")));
  ASSERT_TRUE(back.IsArray());
  EXPECT_EQ(back.Array().ElementType(), VarType::Integer);
  EXPECT_EQ(back.Array().At({0}).ToInteger(), 200);
  EXPECT_EQ(back.Array().At({19}).ToInteger(), 219);

  // 1 is no request.
  Publish(Topic(p, "_hm_send"), "1");
  ASSERT_TRUE(WaitFor([&] {
    panel.store->Poll();
    return panel.store->ReadValue(Name("_hm_send")).Identical(Variant::Integer(1));
  }));
  for (int i = 0; i < 3; ++i) panel.loop.RunFor(Millis(1000));
  EXPECT_EQ(Retained(Topic(p, "_hm_send")), "1");

  // The teardown's 0 is at the broker, and the panel is offline, once the store is gone.
  panel.control.reset();
  panel.module.reset();
  EXPECT_EQ(Retained(Topic(p, "_hm_zustand")), "0");
  EXPECT_THAT(Retained(p + "/_panel/panel-" + p + "/status"), HasSubstr("offline"));
  EXPECT_THAT(*panel.reports, IsEmpty());
}

// Another screen left a 60 KB object nested 30,000 deep on the set temperatures, retained,
// so the panel finds it at every start. It is an unusable value of that one variable, with
// a short reason, and the panel goes on serving; a good value in its place is written.
TEST(ControlOnMqtt, ARetainedPayloadNestedDeepIsAnErrorOfItsVariableOnly) {
  const std::string p = "nested";
  const std::string nested = "{\"a\":" + std::string(30000, '[') + std::string(30000, ']') + "}";
  ASSERT_LT(nested.size(), MqttSettings{}.maxPayloadBytes);  // the decoder gets to see it
  Publish(Topic(p, "_hm_settemp"), nested);
  Publish(Topic(p, "_hm_send"), "true");

  PanelOnBroker panel(p);
  ASSERT_NE(panel.store, nullptr);
  ASSERT_TRUE(panel.store->WaitReady(std::chrono::seconds(10)));
  std::string text;
  ASSERT_TRUE(WaitFor([&] {
    return ErrorOf([&] { panel.store->ReadValue(Name("_hm_settemp")); }, &text) ==
           err::kBadPayload;
  }));
  EXPECT_THAT(text, HasSubstr("nested deeper than"));
  EXPECT_LT(text.size(), 300u) << text;
  EXPECT_TRUE(panel.store->ReadValue(Name("_hm_send")).Identical(Variant::Boolean(true)));

  // The control connects, mirrors its state and meets the value with the write request.
  panel.Start();
  const auto& reports = *panel.reports;
  EXPECT_TRUE(panel.StepUntil([&] { return !reports.empty(); }));
  ASSERT_FALSE(reports.empty());
  EXPECT_THAT(reports.front(), ::testing::StartsWith("21003 "));
  EXPECT_THAT(reports.front(), HasSubstr("nested deeper than"));
  EXPECT_LT(reports.front().size(), 400u) << reports.front();
  EXPECT_EQ(Retained(Topic(p, "_hm_send")), "true");  // not served: it waits

  // Once another screen puts good values there, the request is served.
  Publish(Topic(p, "_hm_settemp"), EncodePayload(Temps(150, 20)));
  EXPECT_TRUE(panel.StepUntil([&] { return Retained(Topic(p, "_hm_send")) == "0"; }));
  EXPECT_EQ(panel.units->Unit(1).SetTemp().Array().At({19}).ToInteger(), 169);
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic(p, "_hm_zustand")) == "3"; }));
}

}  // namespace
}  // namespace tarvik::mqtt
