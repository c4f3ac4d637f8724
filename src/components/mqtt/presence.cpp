/*
 * Writes and reads the JSON by which a panel claims its units, keeps the claims received by panel
 * name, and finds whether one of them beats this panel's own. A payload goes through ParsePresence
 * into the map, Expire drops claims that have run out, and Loses weighs the rest with Precedes.
 * Nothing here locks; BrokerSession holds its mutex when it calls Loses and Expire.
 */
#include "components/mqtt/presence.h"

#include "components/mqtt/json_bounds.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

namespace tarvik::mqtt {

using nlohmann::json;


// The flag is negated because false sorts first: a serving claim from 200 precedes a waiting one
// from 100. With equal flags the earlier claim wins, and the session text breaks a tie.
bool Precedes(const Claim& a, const Claim& b) {
  return std::make_tuple(!a.serving, a.claimedAt, std::string_view(a.session)) <
         std::make_tuple(!b.serving, b.claimedAt, std::string_view(b.session));
}

std::string FormatPresence(bool online, const Claim& claim) {
  json out{{"status", online ? "online" : "offline"}, {"session", claim.session}};
  if (online) {
    json list = json::array();
    for (const MqttUnit& u : claim.units)
      list.push_back({{"designation", u.designation}, {"number", u.number}});
    out["units"] = std::move(list);
    out["claimed"] = claim.claimedAt;
    out["serving"] = claim.serving;
    if (claim.leaseSeconds > 0) out["lease"] = claim.leaseSeconds;
  }
  return out.dump();
}

// Gives no claim for an offline, oversized or malformed payload alike, and Update then erases what
// it held under that name.
std::optional<Claim> ParsePresence(std::string_view payload) {
  if (!JsonShapeFault(payload, PresenceMap::kMaxPayload, PresenceMap::kMaxDepth).empty()) {
    return std::nullopt;
  }
  const json j = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  // A failed parse yields a discarded value, which is not an object; this test comes first because
  // value() throws on anything but an object.
  if (!j.is_object() || j.value("status", json()) != "online") return std::nullopt;
  Claim c;
  if (auto s = j.find("session"); s != j.end() && s->is_string()) c.session = s->get<std::string>();
  if (auto t = j.find("claimed"); t != j.end() && t->is_number_integer()) {
    c.claimedAt = t->get<int64_t>();
  }
  // A presence without the flag comes from a panel that serves whenever it is online.
  c.serving = true;
  if (auto s = j.find("serving"); s != j.end() && s->is_boolean()) c.serving = s->get<bool>();
  if (auto l = j.find("lease"); l != j.end() && l->is_number_unsigned()) {
    // Capped at a day while still 64 bits wide: narrowing first would turn 4294967297 into 1.
    c.leaseSeconds = static_cast<uint32_t>(std::min<uint64_t>(l->get<uint64_t>(), 86400));
  }
  if (auto units = j.find("units"); units != j.end() && units->is_array()) {
    for (const json& u : *units) {
      if (!u.is_object()) continue;
      auto d = u.find("designation");
      auto n = u.find("number");
      if (d == u.end() || n == u.end() || !d->is_string() || !n->is_number_integer()) continue;
      c.units.push_back({d->get<std::string>(), static_cast<int16_t>(n->get<int64_t>())});
    }
  }
  return c;
}

void PresenceMap::Update(const std::string& name, std::string_view payload,
                         std::optional<std::chrono::seconds> expiry, Clock::time_point now) {
  Update(name, ParsePresence(payload), expiry, now);
}

void PresenceMap::Update(const std::string& name, std::optional<Claim> claim,
                         std::optional<std::chrono::seconds> expiry, Clock::time_point now) {
  if (!claim) {
    claims_.erase(name);
    return;
  }
  // A full map still renews the names it holds; only new ones are ignored.
  if (!claims_.count(name) && claims_.size() >= kMaxPanels) return;
  // Alive until the broker would drop it, and no longer than its own lease from now: a
  // broker that lost the expiry (restored from an old save) must not keep it alive.
  std::optional<std::chrono::seconds> life = expiry;
  if (claim->leaseSeconds > 0) {
    const std::chrono::seconds lease(claim->leaseSeconds);
    // An expiry of 120 s with a lease of 90 s gives 90 s. With neither, the entry has no deadline
    // and Expire leaves it.
    life = life ? std::min(*life, lease) : lease;
  }
  Entry e{std::move(*claim), std::nullopt};
  if (life) e.until = now + *life;
  claims_[name] = std::move(e);
}

bool PresenceMap::Expire(Clock::time_point now) {
  return std::erase_if(claims_, [&](const auto& kv) {
           return kv.second.until && *kv.second.until <= now;
         }) != 0;
}

std::string PresenceMap::Loses(const std::string& name, const Claim& own, bool* sameName) const {
  if (sameName) *sameName = false;
  for (const auto& [other, e] : claims_) {
    const Claim& c = e.claim;
    // A claim with our own session is this panel's and must not defeat it; one that does not
    // precede ours cannot win.
    if (c.session == own.session || !Precedes(c, own)) continue;
    // A shared name loses even without a common unit, and the flag makes Decide refuse instead of
    // standing by.
    if (other == name) {
      if (sameName) *sameName = true;
      return "another panel named \"" + name + "\" is online";
    }
    for (const MqttUnit& u : own.units) {
      if (std::find(c.units.begin(), c.units.end(), u) != c.units.end()) {
        return "unit " + u.designation + " " + std::to_string(u.number) +
               " is served by the online panel \"" + other + "\"";
      }
    }
  }
  return {};
}

}  // namespace tarvik::mqtt
