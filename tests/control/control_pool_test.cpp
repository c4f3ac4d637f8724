// Where controls live: side by side on cache lines, and the places of controls that went
// taken again by the next ones.
#include "control/control_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(ControlPoolTest, PlacesTakenOneAfterAnotherLieOneAfterAnotherOnCacheLines) {
  constexpr std::size_t kSize = 1000;  // not a whole number of lines
  ControlPool pool(kSize);
  EXPECT_EQ(pool.Stride(), 1024u);
  // Two slabs and a bit: within a slab, each place follows the one before.
  std::vector<void*> places;
  for (std::size_t i = 0; i < 2 * ControlPool::kPerSlab + 5; ++i) places.push_back(pool.Take());
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(Address(places[i]) % ControlPool::kLine, 0u) << i;
    if (i % ControlPool::kPerSlab != 0) {
      EXPECT_EQ(Address(places[i]), Address(places[i - 1]) + pool.Stride()) << i;
    }
  }
  // No two overlap.
  std::vector<uintptr_t> sorted;
  for (void* p : places) sorted.push_back(Address(p));
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(sorted[i] - sorted[i - 1], kSize);
  // Places given back are taken again, the lowest first, whatever order they came back
  // in: a panel that makes and drops controls does not grow, and controls made anew
  // after others went lie in order again.
  pool.Give(places[70]);
  pool.Give(places[7]);
  pool.Give(places[71]);
  EXPECT_EQ(pool.Take(), places[7]);
  EXPECT_EQ(pool.Take(), places[70]);
  EXPECT_EQ(pool.Take(), places[71]);
  for (void* p : places) pool.Give(p);
}

// A wrong give would hand one place to two controls later; a debug build stops at it.
TEST(ControlPoolDeathTest, AWrongGiveStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the pool checks its lists in debug builds only";
#else
  ControlPool pool(1000);
  void* a = pool.Take();
  void* b = pool.Take();
  pool.Give(a);
  int notThePools = 0;
  EXPECT_DEATH(pool.Give(a), "IsFree");  // twice
  EXPECT_DEATH(pool.Give(&notThePools), "InSlab");
  EXPECT_DEATH(pool.Give(static_cast<std::byte*>(b) + ControlPool::kLine), "InSlab");
  pool.Give(b);
#endif
}

class PooledControlTest : public ControlTest {};

TEST_F(PooledControlTest, AControlThatWentLeavesItsPlaceToTheNextOne) {
  if (!kControlsInPool) GTEST_SKIP() << "controls are allocated one by one here";
  Tarvik::Ptr first = Tarvik::Create(site, module);
  const uintptr_t place = Address(&first->State());
  EXPECT_EQ(place % ControlPool::kLine, 0u);
  first.reset();
  Tarvik::Ptr next = Tarvik::Create(site, module);
  EXPECT_EQ(Address(&next->State()), place);
}

}  // namespace
}  // namespace tarvik
