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
  SimulatedUnitTest() : unit([this](Millis d) { spent += d; }) {}

  // "ok" for an answered read, else "<number> <description> @<source>".
  std::string Read(const std::string& item, int16_t timeout = 3) {
    try {
      unit.read(item, timeout);
      return "ok";
    } catch (const RuntimeError& e) {
      return std::to_string(e.number()) + " " + e.description() + " @" + e.source();
    }
  }
  int32_t WriteError(const Variant& value, const std::string& item = kSetTemp) {
    try {
      unit.write(item, 3, value);
    } catch (const RuntimeError& e) {
      return e.number();
    }
    return 0;
  }

  Millis spent{0};
  SimulatedUnit unit;
};

Variant Ints(std::vector<int16_t> values, int32_t lower = 0) {
  std::vector<Variant> v;
  for (int16_t x : values) v.push_back(Variant::Integer(x));
  return VariantArray::FromValues(VarType::Integer, v, lower);
}

TEST_F(SimulatedUnitTest, AnswersItsTwoItemsByDefault) {
  EXPECT_TRUE(unit.read(kVersion, 3).identical(Ints({2, 7})));
  Variant temps = unit.read(kSetTemp, 3);
  EXPECT_EQ(temps.varType(), kArrayFlag + static_cast<int32_t>(VarType::Integer));
  EXPECT_EQ(temps.array().lbound(), 0);
  EXPECT_EQ(temps.array().ubound(), 29);
  for (const Variant& t : temps.array().elements()) EXPECT_EQ(t.toInteger(), 160);
  EXPECT_EQ(Read("HotmeltTest\\Other"), "1001 Unknown item: HotmeltTest\\Other @HotmeltSim");
  EXPECT_EQ(unit.reads, 3);
  EXPECT_EQ(spent, Millis(0));
}

TEST_F(SimulatedUnitTest, DownFailsAtOnceAndHangConsumesTheTimeout) {
  unit.setLatency(Millis(250));
  unit.down();
  EXPECT_EQ(Read(kVersion), "10061 Connection refused @HotmeltSim");
  EXPECT_EQ(spent, Millis(0));

  unit.hang();
  EXPECT_EQ(Read(kVersion, 3), "10060 Connection timed out @HotmeltSim");
  EXPECT_EQ(spent, Millis(3000));
  EXPECT_EQ(WriteError(Ints({1})), simerr::kTimedOut);
  EXPECT_EQ(spent, Millis(6000));

  unit.up();
  EXPECT_EQ(Read(kVersion), "ok");
  EXPECT_EQ(spent, Millis(6250));
  EXPECT_EQ(unit.reads, 3);
  EXPECT_EQ(unit.writes, 1);
}

TEST_F(SimulatedUnitTest, InjectedErrorsOnceOrAlwaysTakeTheLatency) {
  unit.setLatency(Millis(100));
  unit.injectErrorNext(5, "Once");
  EXPECT_EQ(Read(kVersion), "5 Once @HotmeltSim");
  EXPECT_EQ(Read(kVersion), "ok");
  EXPECT_EQ(spent, Millis(200));

  unit.injectErrorAlways(6, "Always");
  EXPECT_EQ(Read(kVersion), "6 Always @HotmeltSim");
  EXPECT_EQ(WriteError(Ints({1})), 6);
  unit.clearError();
  EXPECT_EQ(Read(kVersion), "ok");

  // A unit that is down never sees the call: the error waits for the first one that
  // gets through.
  unit.injectErrorNext(5, "Once");
  unit.down();
  EXPECT_EQ(Read(kVersion), "10061 Connection refused @HotmeltSim");
  unit.up();
  EXPECT_EQ(Read(kVersion), "5 Once @HotmeltSim");
}

TEST_F(SimulatedUnitTest, SetVersionChangesTheAnswer) {
  unit.setVersion(Variant::String("no array"));
  EXPECT_TRUE(unit.read(kVersion, 3).identical(Variant::String("no array")));
}

TEST_F(SimulatedUnitTest, WrittenSetTempKeepsItsBoundsAsIntegers) {
  std::vector<Variant> given = {Variant::Double(150.5), Variant::String("170"), Variant::Long(180)};
  unit.write(kSetTemp, 3, VariantArray::FromValues(VarType::Variant, given, 5));
  EXPECT_TRUE(unit.setTemp().identical(Ints({150, 170, 180}, 5)));
  EXPECT_EQ(unit.writes, 1);
}

// The unit keeps what was written, whatever the writer does with its value afterwards,
// and a value read is the reader's to change.
TEST_F(SimulatedUnitTest, WrittenAndReadValuesAreNotSharedForChanges) {
  Variant written = Ints({150, 160, 170});
  unit.write(kSetTemp, 3, written);
  written.mutableArray().set({0}, Variant::Integer(999));
  EXPECT_TRUE(unit.setTemp().identical(Ints({150, 160, 170})));

  Variant read = unit.read(kSetTemp, 3);
  read.mutableArray().set({1}, Variant::Integer(0));
  EXPECT_TRUE(unit.read(kSetTemp, 3).identical(Ints({150, 160, 170})));
}

TEST_F(SimulatedUnitTest, RejectedValuesLeaveSetTempAsItWas) {
  const Variant before = unit.setTemp();
  std::vector<Variant> bad = {Variant::Integer(1), Variant::String("hot")};
  std::vector<Variant> big = {Variant::Long(40000)};
  const Variant rejected[] = {
      Variant::Integer(160),
      VariantArray::Unallocated(VarType::Integer),
      VariantArray(VarType::Integer, {Bounds{0, 1}, Bounds{0, 1}}),
      VariantArray::FromValues(VarType::Variant, bad),
      VariantArray::FromValues(VarType::Variant, big),
  };
  for (const Variant& v : rejected) EXPECT_EQ(WriteError(v), simerr::kBadValue);
  EXPECT_TRUE(unit.setTemp().identical(before));

  EXPECT_EQ(WriteError(Ints({1, 2}), kVersion), simerr::kBadValue);
  EXPECT_EQ(WriteError(Ints({1, 2}), "HotmeltTest\\Other"), simerr::kUnknownItem);
  EXPECT_TRUE(unit.version().identical(Ints({2, 7})));
}

std::shared_ptr<DeviceDataAccess> AccessFor(Module& module, int16_t unit) {
  return std::dynamic_pointer_cast<DeviceDataAccess>(
      module.classes().CreateObject(kDataAccessClass, CreationContext{unit, 0, "M1"}));
}

TEST(SimulatedUnits, EachUnitNumberTalksToAUnitOfItsOwn) {
  Module module;
  auto units = RegisterSimulatedUnits(module);
  EXPECT_NE(module.classes().CreateObject(kCommandClass), nullptr);
  auto one = AccessFor(module, 1);
  auto two = AccessFor(module, 2);
  auto twoAgain = AccessFor(module, 2);
  ASSERT_TRUE(one && two && twoAgain);
  EXPECT_EQ(units->made().size(), 2u);

  units->unit(2).down();
  one->Start();
  two->Start();
  twoAgain->Start();  // starting the server does not touch the link
  EXPECT_TRUE(one->ValueWithTimeout(kVersion, 3).identical(Ints({2, 7})));
  EXPECT_THROW(two->ValueWithTimeout(kVersion, 3), RuntimeError);
  one->PutValueWithTimeout(kSetTemp, 3, Ints({1}));
  EXPECT_EQ(units->unit(1).setTemp().array().ubound(), 0);
  EXPECT_EQ(units->unit(2).setTemp().array().ubound(), 29);

  const SimulatedUnit& u1 = units->unit(1);
  const SimulatedUnit& u2 = units->unit(2);
  EXPECT_EQ(std::tie(u1.starts, u1.reads, u1.writes), std::make_tuple(1, 1, 1));
  EXPECT_EQ(std::tie(u2.starts, u2.reads, u2.writes), std::make_tuple(2, 1, 0));
}

TEST(SimulatedUnits, AChangeForAllReachesTheUnitsMadeSoFarAndLater) {
  Millis spent{0};
  Module module;
  auto units = RegisterSimulatedUnits(module, [&spent](Millis d) { spent += d; });
  auto one = AccessFor(module, 1);
  units->all([](SimulatedUnit& u) { u.hang(); });
  auto three = AccessFor(module, 3);  // made after the change
  EXPECT_THROW(one->ValueWithTimeout(kVersion, 3), RuntimeError);
  EXPECT_THROW(three->ValueWithTimeout(kVersion, 2), RuntimeError);
  EXPECT_EQ(spent, Millis(5000));  // both hung on the one consume

  units->unit(3).up();  // one unit alone
  EXPECT_NO_THROW(three->ValueWithTimeout(kVersion, 3));
  EXPECT_THROW(one->ValueWithTimeout(kVersion, 3), RuntimeError);
  EXPECT_EQ(units->find(4), nullptr);
}

TEST(SimulatedUnits, ObjectsKeepTheirUnitAfterTheRegistryLetsGo) {
  auto module = std::make_unique<Module>();
  RegisterSimulatedUnits(*module);  // the units returned are let go at once
  auto access = AccessFor(*module, 5);
  module.reset();  // and the registry that shared them is gone
  EXPECT_TRUE(access->ValueWithTimeout(kVersion, 3).identical(Ints({2, 7})));
}

}  // namespace
}  // namespace tarvik
