// Which panels claim which units under the prefix, from their retained presence messages
// PREFIX/_panel/NAME/status, and which panel serves a unit that several claim.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {

// A panel's claim on its units. Of several live claims on one unit, the one that serves
// is the first by (serving before waiting, the older claim, the smaller session), a rule
// every panel applies to the same claims, in whatever order they arrived.
struct Claim {
  std::string session;
  std::vector<MqttUnit> units;
  int64_t claimedAt = 0;  // milliseconds since the epoch when the session began to claim
  bool serving = false;
  uint32_t leaseSeconds = 0;  // how long the claim lives unless renewed; 0: until offline
};
bool Precedes(const Claim& a, const Claim& b);

// {"status":"online","session":"...","units":[{"designation":"M1","number":1}],
//  "claimed":1767225600000,"serving":true}, or {"status":"offline","session":"..."}.
std::string FormatPresence(bool online, const Claim& claim);

// A presence as a claim; nothing when it is offline, empty, unreadable or beyond the
// bounds of PresenceMap.
std::optional<Claim> ParsePresence(std::string_view payload);

class PresenceMap {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this many panels are remembered, so a flood of names costs bounded memory.
  static constexpr std::size_t kMaxPanels = 1024;
  // A presence longer than this is no claim (a panel of 1,000 units needs about 40 KiB).
  static constexpr std::size_t kMaxPayload = 256 * 1024;
  // Deeper than this it is no claim either; a claim nests three levels.
  static constexpr std::size_t kMaxDepth = 8;

  // The presence of panel `name`; an empty, offline or unreadable payload forgets it. A
  // claim with `expiry` (its message expiry interval as delivered) is alive until then,
  // unless renewed.
  void Update(const std::string& name, std::string_view payload,
              std::optional<std::chrono::seconds> expiry, Clock::time_point now);
  void Update(const std::string& name, std::optional<Claim> claim,
              std::optional<std::chrono::seconds> expiry, Clock::time_point now);
  void Forget(const std::string& name) { claims_.erase(name); }
  // Forgets the claims whose lease ran out by `now`; whether there were any.
  bool Expire(Clock::time_point now);
  bool Online(const std::string& name) const { return claims_.count(name) != 0; }
  // Why `own`, the claim of panel `name`, must not serve: a live claim of another session
  // that precedes it on one of its units ("unit M1 2 is served by the online panel
  // \"b\""), or, when that claim has the same name, "another panel named \"a\" is
  // online" (then `sameName` is set). Empty when it serves all its units.
  std::string Loses(const std::string& name, const Claim& own, bool* sameName = nullptr) const;

 private:
  struct Entry {
    Claim claim;
    std::optional<Clock::time_point> until;
  };
  std::map<std::string, Entry> claims_;
};

}  // namespace tarvik::mqtt
