/*
 * Exercises a simulated device that answers reads and writes of named items and can be told to
 * refuse, hang, delay or fail. The fixture drives one unit directly and replaces waiting by adding
 * up the durations the unit reports, so timeouts are checked exactly and without delay. The later
 * tests go through a module's class registry instead: objects created for the same unit number
 * share one unit, and the handle returned at registration lets a test change units behind those
 * objects.
 */
#include "tarvik/simulated_unit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tarvik/module.h"

namespace tarvik {
namespace {

constexpr const char* kVersion = "HotmeltTest\\Version";
constexpr const char* kSetTemp = "HotmeltTest\\SetTemp";

// A unit whose calls add the time they take to `spent`, as a virtual clock would.
class SimulatedUnitTest : public ::testing::Test {
 protected:
  SimulatedUnitTest() : unit_([this](Millis d) { spent_ += d; }) {}

  // "ok" for an answered read, else "<number> <description> @<source>".
  std::string Read(const std::string& item, int16_t timeout = 3) {
    try {
      unit_.Read(item, timeout);
      return "ok";
    } catch (const RuntimeError& e) {
      return std::to_string(e.Number()) + " " + e.Description() + " @" + e.Source();
    }
  }
  // Gives the error number of a failed write, or 0 when the unit accepted it.
  int32_t WriteError(const Variant& value, const std::string& item = kSetTemp) {
    try {
      unit_.Write(item, 3, value);
    } catch (const RuntimeError& e) {
      return e.Number();
    }
    return 0;
  }

  // Must stay declared before unit_, whose callback adds to it: members are built in this order
  // and destroyed in reverse, so the sum exists as long as the unit does.
  Millis spent_{0};
  SimulatedUnit unit_;
};

// Builds a one-dimensional Integer array starting at `lower`; three values with lower 5 get the
// indexes 5 to 7.
Variant Ints(std::vector<int16_t> values, int32_t lower = 0) {
  std::vector<Variant> v;
  for (int16_t x : values) v.push_back(Variant::Integer(x));
  return VariantArray::FromValues(VarType::Integer, v, lower);
}

TEST_F(SimulatedUnitTest, AnswersItsTwoItemsByDefault) {
  EXPECT_TRUE(unit_.Read(kVersion, 3).Identical(Ints({2, 7})));
  Variant temps = unit_.Read(kSetTemp, 3);
  EXPECT_EQ(temps.GetVarType(), kArrayFlag + static_cast<int32_t>(VarType::Integer));
  EXPECT_EQ(temps.Array().Lbound(), 0);
  EXPECT_EQ(temps.Array().Ubound(), 29);
  for (const Variant& t : temps.Array().Elements()) EXPECT_EQ(t.ToInteger(), 160);
  EXPECT_EQ(Read("HotmeltTest\\Other"), "1001 Unknown item: HotmeltTest\\Other @HotmeltSim");
  // The read of the unknown item counts as well: calls are counted, not successes.
  EXPECT_EQ(unit_.reads, 3);
  EXPECT_EQ(spent_, Millis(0));
}

TEST_F(SimulatedUnitTest, DownFailsAtOnceAndHangConsumesTheTimeout) {
  unit_.SetLatency(Millis(250));
  unit_.Down();
  EXPECT_EQ(Read(kVersion), "10061 Connection refused @HotmeltSim");
  // A refused call costs no time, not even the 250 ms latency set above.
  EXPECT_EQ(spent_, Millis(0));

  unit_.Hang();
  EXPECT_EQ(Read(kVersion, 3), "10060 Connection timed out @HotmeltSim");
  // The timeout argument is in seconds: 3 is consumed as 3000 ms. The write below passes 3 as well
  // and brings the sum to 6000.
  EXPECT_EQ(spent_, Millis(3000));
  EXPECT_EQ(WriteError(Ints({1})), simerr::kTimedOut);
  EXPECT_EQ(spent_, Millis(6000));

  unit_.Up();
  EXPECT_EQ(Read(kVersion), "ok");
  // Only the latency is added for an answered call: 6000 + 250.
  EXPECT_EQ(spent_, Millis(6250));
  // The three reads are the refused, the hung and the answered one; the hung write is counted too.
  EXPECT_EQ(unit_.reads, 3);
  EXPECT_EQ(unit_.writes, 1);
}

TEST_F(SimulatedUnitTest, InjectedErrorsOnceOrAlwaysTakeTheLatency) {
  unit_.SetLatency(Millis(100));
  unit_.InjectErrorNext(5, "Once");
  EXPECT_EQ(Read(kVersion), "5 Once @HotmeltSim");
  EXPECT_EQ(Read(kVersion), "ok");
  // The failed read and the good one took 100 ms each.
  EXPECT_EQ(spent_, Millis(200));

  unit_.InjectErrorAlways(6, "Always");
  EXPECT_EQ(Read(kVersion), "6 Always @HotmeltSim");
  // The standing error hits writes as well as reads and stays until ClearError.
  EXPECT_EQ(WriteError(Ints({1})), 6);
  unit_.ClearError();
  EXPECT_EQ(Read(kVersion), "ok");

  // A unit that is down never sees the call: the error waits for the first one that
  // gets through.
  unit_.InjectErrorNext(5, "Once");
  unit_.Down();
  EXPECT_EQ(Read(kVersion), "10061 Connection refused @HotmeltSim");
  unit_.Up();
  EXPECT_EQ(Read(kVersion), "5 Once @HotmeltSim");
}

TEST_F(SimulatedUnitTest, SetVersionChangesTheAnswer) {
  unit_.SetVersion(Variant::String("no array"));
  EXPECT_TRUE(unit_.Read(kVersion, 3).Identical(Variant::String("no array")));
}

TEST_F(SimulatedUnitTest, WrittenSetTempKeepsItsBoundsAsIntegers) {
  std::vector<Variant> given = {Variant::Double(150.5), Variant::String("170"), Variant::Long(180)};
  unit_.Write(kSetTemp, 3, VariantArray::FromValues(VarType::Variant, given, 5));
  // Each element is converted to Integer whatever its type was: 150.5 becomes 150, the text "170"
  // becomes 170. The lower bound 5 is kept, not reset to 0.
  EXPECT_TRUE(unit_.SetTemp().Identical(Ints({150, 170, 180}, 5)));
  EXPECT_EQ(unit_.writes, 1);
}

// The unit keeps what was written, whatever the writer does with its value afterwards,
// and a value read is the reader's to change.
TEST_F(SimulatedUnitTest, WrittenAndReadValuesAreNotSharedForChanges) {
  Variant written = Ints({150, 160, 170});
  unit_.Write(kSetTemp, 3, written);
  // If the unit shared its elements with the writer's value, this 999 would show up in SetTemp.
  written.MutableArray().Set({0}, Variant::Integer(999));
  EXPECT_TRUE(unit_.SetTemp().Identical(Ints({150, 160, 170})));

  Variant read = unit_.Read(kSetTemp, 3);
  read.MutableArray().Set({1}, Variant::Integer(0));
  EXPECT_TRUE(unit_.Read(kSetTemp, 3).Identical(Ints({150, 160, 170})));
}

TEST_F(SimulatedUnitTest, RejectedValuesLeaveSetTempAsItWas) {
  const Variant before = unit_.SetTemp();
  // The first element is valid and the second is not, so a unit that stored elements while still
  // converting would leave a half-written array.
  std::vector<Variant> bad = {Variant::Integer(1), Variant::String("hot")};
  // 40000 does not fit a 16-bit Integer, whose largest value is 32767.
  std::vector<Variant> big = {Variant::Long(40000)};
  const Variant rejected[] = {
      Variant::Integer(160),
      VariantArray::Unallocated(VarType::Integer),
      VariantArray(VarType::Integer, {Bounds{0, 1}, Bounds{0, 1}}),
      VariantArray::FromValues(VarType::Variant, bad),
      VariantArray::FromValues(VarType::Variant, big),
  };
  for (const Variant& v : rejected) EXPECT_EQ(WriteError(v), simerr::kBadValue);
  EXPECT_TRUE(unit_.SetTemp().Identical(before));

  // A well-formed array is still refused for the version item, with kBadValue since the item
  // exists; an unknown name gives kUnknownItem instead.
  EXPECT_EQ(WriteError(Ints({1, 2}), kVersion), simerr::kBadValue);
  EXPECT_EQ(WriteError(Ints({1, 2}), "HotmeltTest\\Other"), simerr::kUnknownItem);
  EXPECT_TRUE(unit_.Version().Identical(Ints({2, 7})));
}

// Creates a data-access object for the given unit number. The cast yields null if the created
// object lacks that interface.
std::shared_ptr<DeviceDataAccess> AccessFor(Module& module, int16_t unit) {
  return std::dynamic_pointer_cast<DeviceDataAccess>(
      module.Classes().CreateObject(kDataAccessClass, CreationContext{unit, 0, "M1"}));
}

TEST(SimulatedUnits, EachUnitNumberTalksToAUnitOfItsOwn) {
  Module module;
  auto units = RegisterSimulatedUnits(module);
  EXPECT_NE(module.Classes().CreateObject(kCommandClass), nullptr);
  auto one = AccessFor(module, 1);
  auto two = AccessFor(module, 2);
  auto twoAgain = AccessFor(module, 2);
  ASSERT_TRUE(one && two && twoAgain);
  // Three objects but two units: both objects for number 2 share one.
  EXPECT_EQ(units->Made().size(), 2u);

  units->Unit(2).Down();
  one->Start();
  two->Start();
  twoAgain->Start();  // starting the server does not touch the link
  EXPECT_TRUE(one->ValueWithTimeout(kVersion, 3).Identical(Ints({2, 7})));
  EXPECT_THROW(two->ValueWithTimeout(kVersion, 3), RuntimeError);
  one->PutValueWithTimeout(kSetTemp, 3, Ints({1}));
  // Unit 1 now holds the single written element, while unit 2 keeps its 30 defaults, indexes 0 to
  // 29.
  EXPECT_EQ(units->Unit(1).SetTemp().Array().Ubound(), 0);
  EXPECT_EQ(units->Unit(2).SetTemp().Array().Ubound(), 29);

  const SimulatedUnit& u1 = units->Unit(1);
  const SimulatedUnit& u2 = units->Unit(2);
  EXPECT_EQ(std::tie(u1.starts, u1.reads, u1.writes), std::make_tuple(1, 1, 1));
  // Both objects for unit 2 add to the same start count, and its refused read is counted.
  EXPECT_EQ(std::tie(u2.starts, u2.reads, u2.writes), std::make_tuple(2, 1, 0));
}

TEST(SimulatedUnits, AChangeForAllReachesTheUnitsMadeSoFarAndLater) {
  Millis spent{0};
  Module module;
  auto units = RegisterSimulatedUnits(module, [&spent](Millis d) { spent += d; });
  auto one = AccessFor(module, 1);
  units->All([](SimulatedUnit& u) { u.Hang(); });
  auto three = AccessFor(module, 3);  // made after the change
  EXPECT_THROW(one->ValueWithTimeout(kVersion, 3), RuntimeError);
  EXPECT_THROW(three->ValueWithTimeout(kVersion, 2), RuntimeError);
  // 3000 ms from unit 1 plus 2000 ms from unit 3.
  EXPECT_EQ(spent, Millis(5000));  // both hung on the one consume

  units->Unit(3).Up();  // one unit alone
  EXPECT_NO_THROW(three->ValueWithTimeout(kVersion, 3));
  EXPECT_THROW(one->ValueWithTimeout(kVersion, 3), RuntimeError);
  // Find reports null for a number that no object was created for.
  EXPECT_EQ(units->Find(4), nullptr);
}

TEST(SimulatedUnits, ObjectsKeepTheirUnitAfterTheRegistryLetsGo) {
  auto module = std::make_unique<Module>();
  RegisterSimulatedUnits(*module);  // the units returned are let go at once
  auto access = AccessFor(*module, 5);
  module.reset();  // and the registry that shared them is gone
  // Only `access` is left to keep the unit alive, so it must own a share of it; a plain pointer
  // into the registry's units would dangle here.
  EXPECT_TRUE(access->ValueWithTimeout(kVersion, 3).Identical(Ints({2, 7})));
}

}  // namespace
}  // namespace tarvik
