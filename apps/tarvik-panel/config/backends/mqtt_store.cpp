// The process variables on an MQTT broker, shared with the other screens of the plant.
#include "tarvik/mqtt/mqtt_store.h"

#include <chrono>

#include "config/store_options.h"
#include "panel/panel.h"

namespace tarvik::panel {
namespace {

// Each control's surface and the panel's reports into the store's operator view.
class MqttOutlet : public PanelOutlet {
 public:
  explicit MqttOutlet(std::shared_ptr<mqtt::OperatorView> view) : view_(std::move(view)) {}
  std::unique_ptr<SurfaceObserver> Follow(const PanelControl& pc) override {
    return std::make_unique<mqtt::ViewFollower>(
        view_, [&pc]() -> const TarvikState* { return pc.control ? &pc.control->State() : nullptr; });
  }
  void Report(double number, const std::string& description, const std::string& source,
              const std::string& text) override {
    view_->Report(number, description, source, text);
  }

 private:
  std::shared_ptr<mqtt::OperatorView> view_;
};

void Check(const std::string& url) {
  AsOptionError([&] { mqtt::ParseStoreUrl(url); });
}

StoreMaker Make(const std::string& url, const StoreSettings& settings, const std::string& panelName,
                const std::vector<StoreUnit>& units) {
  mqtt::MqttSettings s = AsOptionError([&] { return mqtt::ParseStoreUrl(url); });
  const StoreCredentials credentials = ResolveCredentials(settings);
  s.username = credentials.user;
  s.password = credentials.password;
  if (!settings.caFile.empty()) s.caFile = settings.caFile;
  s.panelName = panelName;
  for (const StoreUnit& u : units) s.units.push_back({u.designation, u.number});

  auto store = std::make_shared<std::unique_ptr<mqtt::MqttStore>>(
      AsOptionError([&] { return std::make_unique<mqtt::MqttStore>(s); }));
  // A moment for the broker's answer, so that a refusal (another panel serves a unit, the
  // credentials are wrong) ends the panel before it starts; a broker that does not answer
  // is left to the store's own reconnection.
  if (!(*store)->WaitReady(std::chrono::seconds(3))) {
    try {
      const mqtt::MqttUnit& u = s.units.front();
      (*store)->ReadValue(ProcessVariableName(u.designation, u.number, kUnitVariableSuffixes[0]));
    } catch (const RuntimeError& e) {
      if (e.Number() == mqtt::err::kUnitServedElsewhere || e.Number() == mqtt::err::kRefused)
        throw std::invalid_argument(mqtt::StoreUrl(s) + ": " + e.Description());
    }
  }
  // The module makes its store once: it takes the one connected here.
  return {[store]() -> std::unique_ptr<ProcessVariables> { return std::move(*store); },
          std::make_shared<MqttOutlet>((*store)->View())};
}

}  // namespace

void AddMqttStore(StoreTable& table) {
  table.Add({{"mqtt", "mqtts"}, "mqtt[s]://HOST[:PORT][/PREFIX] (docs/mqtt.md)", Check, Make});
}

}  // namespace tarvik::panel
