/*
 * Writes a panel's presence as JSON and keeps the panels whose latest payload said online.
 * update() adds, replaces or erases one entry per payload, and conflict() only searches those
 * entries, so its answer reflects the payloads handled so far. Nothing here locks, so no call may
 * overlap update() on the same map.
 */
#include "outside/mqtt/presence.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tarvik::mqtt {

using nlohmann::json;

std::string FormatPresence(bool online, const std::string& session,
                           const std::vector<MqttUnit>& units) {
  json out{{"status", online ? "online" : "offline"}, {"session", session}};
  if (online) {
    json list = json::array();
    for (const MqttUnit& u : units)
      list.push_back({{"designation", u.designation}, {"number", u.number}});
    out["units"] = std::move(list);
  }
  return out.dump();
}

void PresenceMap::update(const std::string& name, std::string_view payload) {
  // With exceptions off, bad or empty text parses to a discarded value, which is no object, so the
  // panel is erased as if offline.
  const json j = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  const bool online = j.is_object() && j.value("status", json()) == "online";
  if (!online) {
    online_.erase(name);
    return;
  }
  // A full map refuses only new names; a panel already held is still updated.
  if (!online_.count(name) && online_.size() >= kMaxPanels) return;
  Panel p;
  if (auto s = j.find("session"); s != j.end() && s->is_string()) p.session = s->get<std::string>();
  if (auto units = j.find("units"); units != j.end() && units->is_array()) {
    for (const json& u : *units) {
      if (!u.is_object()) continue;
      auto d = u.find("designation");
      auto n = u.find("number");
      if (d == u.end() || n == u.end() || !d->is_string() || !n->is_number_integer()) continue;
      p.units.push_back({d->get<std::string>(), static_cast<int16_t>(n->get<int64_t>())});
    }
  }
  online_[name] = std::move(p);
}

std::string PresenceMap::conflict(const std::string& name, const std::string& session,
                                  const std::vector<MqttUnit>& units) const {
  for (const auto& [other, p] : online_) {
    // This must precede the name test: a panel's own entry has its name too.
    if (p.session == session) continue;
    if (other == name) return "another panel named \"" + name + "\" is online";
    for (const MqttUnit& u : units) {
      if (std::find(p.units.begin(), p.units.end(), u) != p.units.end()) {
        return "unit " + u.designation + " " + std::to_string(u.number) +
               " is served by the online panel \"" + other + "\"";
      }
    }
  }
  return {};
}

}  // namespace tarvik::mqtt
