#include "config/store_options.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#ifdef TARVIK_PANEL_MQTT
#include "tarvik/mqtt/mqtt_store.h"
#endif

namespace tarvik::panel {
namespace {

// The first line of a password file, without its line end.
std::string ReadPassword(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::invalid_argument("store.password_file " + file + ": cannot be read");
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

#ifdef TARVIK_PANEL_MQTT

void CheckStoreUrl(const std::string& url) {
  if (url != "memory") AsOptionError([&] { mqtt::ParseStoreUrl(url); });
}

std::function<std::unique_ptr<ProcessVariables>()> MakeStore(const std::string& url,
                                                             const StoreSettings& settings,
                                                             const std::string& panelName,
                                                             const std::vector<StoreUnit>& units) {
  if (url.empty() || url == "memory") return {};
  mqtt::MqttSettings s = AsOptionError([&] { return mqtt::ParseStoreUrl(url); });
  s.username = !settings.user.empty() ? settings.user : Env("TARVIK_STORE_USER");
  s.password = !settings.passwordFile.empty() ? ReadPassword(settings.passwordFile)
                                              : Env("TARVIK_STORE_PASSWORD");
  if (!settings.caFile.empty()) s.caFile = settings.caFile;
  s.panelName = panelName;
  for (const StoreUnit& u : units) s.units.push_back({u.designation, u.number});

  auto store = std::make_shared<std::unique_ptr<mqtt::MqttStore>>(
      AsOptionError([&] { return std::make_unique<mqtt::MqttStore>(s); }));
  // A moment for the broker's answer, so that a refusal (another panel serves a unit, the
  // credentials are wrong) ends the panel before it starts; a broker that does not answer
  // is left to the store's own reconnection.
  if (!(*store)->waitReady(std::chrono::seconds(3))) {
    try {
      const mqtt::MqttUnit& u = s.units.front();
      (*store)->ReadValue(ProcessVariableName(u.designation, u.number, kUnitVariableSuffixes[0]));
    } catch (const RuntimeError& e) {
      if (e.number() == mqtt::err::kUnitServedElsewhere || e.number() == mqtt::err::kRefused)
        throw std::invalid_argument(mqtt::StoreUrl(s) + ": " + e.description());
    }
  }
  // The module makes its store once: it takes the one connected here.
  return [store]() -> std::unique_ptr<ProcessVariables> { return std::move(*store); };
}

#else

void CheckStoreUrl(const std::string& url) {
  if (url != "memory")
    throw std::invalid_argument("this panel was built without the MQTT store (libmosquitto)");
}

std::function<std::unique_ptr<ProcessVariables>()> MakeStore(const std::string& url,
                                                             const StoreSettings&,
                                                             const std::string&,
                                                             const std::vector<StoreUnit>&) {
  if (url.empty() || url == "memory") return {};
  CheckStoreUrl(url);
  return {};
}

#endif

}  // namespace tarvik::panel
