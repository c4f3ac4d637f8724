// Which panel serves a unit that several claim: the same answer for every panel, however
// the claims arrived, and only while a claim is alive.
#include "components/mqtt/presence.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvik::mqtt {
namespace {

using namespace std::chrono_literals;
const PresenceMap::Clock::time_point kNow{};

Claim Of(const char* session, std::vector<MqttUnit> units, int64_t at, bool serving) {
  return {session, std::move(units), at, serving, 0};
}

TEST(Presence, TheServingOrOlderClaimWinsWhateverTheOrderOfArrival) {
  struct Case {
    const char* what;
    Claim a, b;
    bool aServes;
  } cases[] = {
      {"the older claim", Of("s-b", {{"M1", 2}}, 100, false), Of("s-a", {{"M1", 2}}, 200, false),
       true},
      {"the same moment: the smaller session", Of("s-a", {{"M1", 2}}, 100, false),
       Of("s-b", {{"M1", 2}}, 100, false), true},
      {"one that serves before an older one that waits", Of("s-a", {{"M1", 2}}, 900, true),
       Of("s-b", {{"M1", 2}}, 100, false), true},
      {"two that serve (a healed split): the older", Of("s-a", {{"M1", 2}}, 300, true),
       Of("s-b", {{"M1", 2}}, 100, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both claims as any panel sees them, in either order of arrival: each panel's
    // verdict on its own claim is the same, and exactly one of them serves.
    for (bool bFirst : {false, true}) {
      PresenceMap seen;
      if (bFirst) seen.Update("b", c.b, std::nullopt, kNow);
      seen.Update("a", c.a, std::nullopt, kNow);
      if (!bFirst) seen.Update("b", c.b, std::nullopt, kNow);
      EXPECT_EQ(seen.Loses("a", c.a).empty(), c.aServes);
      EXPECT_EQ(seen.Loses("b", c.b).empty(), !c.aServes);
    }
  }
}

TEST(Presence, TellsWhyAndWhoAndFollowsOfflineLeasesAndBounds) {
  PresenceMap map;
  map.Update("a", FormatPresence(true, Of("s-a", {{"M1", 1}, {"M1", 2}}, 1, true)), 10s, kNow);
  map.Update("c", FormatPresence(false, Of("s-c", {}, 1, true)), std::nullopt, kNow);
  map.Update("d", "not json", std::nullopt, kNow);
  const Claim me = Of("s-me", {{"M1", 3}, {"M1", 2}}, 5, false);
  EXPECT_EQ(map.Loses("me", me), "unit M1 2 is served by the online panel \"a\"");
  EXPECT_EQ(map.Loses("me", Of("s-me", {{"M1", 3}}, 5, false)), "");
  bool sameName = false;
  EXPECT_EQ(map.Loses("a", Of("s-me", {{"M9", 9}}, 5, false), &sameName),
            "another panel named \"a\" is online");
  EXPECT_TRUE(sameName);
  // Its own claim (the same session, as after a reconnection) is no reason.
  EXPECT_EQ(map.Loses("a", Of("s-a", {{"M1", 1}}, 1, true)), "");

  // A claim that is not renewed dies with its lease, whichever is shorter: the broker's
  // expiry as delivered, or the lease the claim states.
  EXPECT_FALSE(map.Expire(kNow + 9s));
  EXPECT_TRUE(map.Expire(kNow + 10s));
  EXPECT_EQ(map.Loses("me", me), "");
  Claim leased = Of("s-a", {{"M1", 2}}, 1, true);
  leased.leaseSeconds = 3;
  map.Update("a", FormatPresence(true, leased), 60s, kNow);
  EXPECT_FALSE(map.Expire(kNow + 2s));
  EXPECT_TRUE(map.Expire(kNow + 3s));

  // Offline, deleted, unreadable, oversized or too deeply nested: no claim.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  for (const std::string& gone :
       {FormatPresence(false, Of("s-a", {}, 1, true)), std::string(), std::string("{oops"), deep,
        std::string(PresenceMap::kMaxPayload + 1, ' ')}) {
    map.Update("a", Of("s-a", {{"M1", 2}}, 1, true), std::nullopt, kNow);
    map.Update("a", gone, std::nullopt, kNow);
    EXPECT_FALSE(map.Online("a")) << gone.substr(0, 20);
  }
  // A presence of an older panel, without the flags, serves.
  map.Update("old", R"({"status":"online","session":"s-o","units":[{"designation":"M1","number":2}]})",
             std::nullopt, kNow);
  EXPECT_EQ(map.Loses("me", me), "unit M1 2 is served by the online panel \"old\"");
}

}  // namespace
}  // namespace tarvik::mqtt
