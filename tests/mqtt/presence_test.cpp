// Which other panel keeps this one from serving a unit.
#include "outside/mqtt/presence.h"

#include <gtest/gtest.h>

namespace tarvik::mqtt {
namespace {

TEST(Presence, AnotherOnlinePanelServingAUnitOrUsingTheNameIsAConflict) {
  PresenceMap map;
  map.update("a", FormatPresence(true, "s-a", {{"M1", 1}, {"M1", 2}}));
  map.update("b", FormatPresence(true, "s-b", {{"M2", 1}}));
  map.update("c", FormatPresence(false, "s-c", {}));
  map.update("d", "not json");

  EXPECT_EQ(map.conflict("me", "s-me", {{"M1", 3}, {"M3", 1}}), "");
  EXPECT_EQ(map.conflict("me", "s-me", {{"M1", 3}, {"M1", 2}}),
            "unit M1 2 is served by the online panel \"a\"");
  EXPECT_EQ(map.conflict("b", "s-me", {{"M9", 9}}), "another panel named \"b\" is online");
  // Its own presence (the same session, as after a reconnection) is no conflict.
  EXPECT_EQ(map.conflict("a", "s-a", {{"M1", 1}}), "");
  // A panel that went offline, or whose retained presence was deleted, serves nothing.
  map.update("a", FormatPresence(false, "s-a", {}));
  map.update("b", "");
  EXPECT_EQ(map.conflict("me", "s-me", {{"M1", 1}, {"M2", 1}}), "");
}

}  // namespace
}  // namespace tarvik::mqtt
