// The Modbus device server against the real hotmelt-sim over loopback: items, refused
// values, every fault kind with its error and how long the call took, late replies,
// and the unit going away and coming back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "components/modbus/modbus_data_access.h"
#include "sim_process.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {
namespace {

using testing::SimProcess;
using Clock = std::chrono::steady_clock;
// The two items read throughout. Version is two read-only input registers that the simulator
// starts at 2 and 7; SetTemp is 30 writable int16 values that start at 160. The expected texts
// "2,7" and Repeated("160", 30) rest on those start values.
constexpr const char* kVersion = "HotmeltTest\\Version";
constexpr const char* kSetTemp = "HotmeltTest\\SetTemp";

// What a call came to: the error number (0 for success), its description and how long
// the call took.
struct Outcome {
  int32_t number = 0;
  std::string description;
  std::string source;
  double seconds = 0;
  Variant value;
};

// Runs the call and turns a RuntimeError into fields of the outcome, so a test can check the error
// and the duration together. Any other exception passes through to the caller.
Outcome Timed(const std::function<Variant()>& call) {
  Outcome o;
  const auto start = Clock::now();
  try {
    o.value = call();
  } catch (const RuntimeError& e) {
    o.number = e.Number();
    o.description = e.Description();
    o.source = e.Source();
  }
  // Taken after the catch, so a failed call has its duration as well as a successful one.
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return o;
}

// Joins the elements with commas, the form in which the simulator shows its set temperatures, so
// both sides can be compared as text. A value that is no array gives a text that no expected list
// matches.
std::string Text(const Variant& v) {
  if (!v.IsArray()) return "(no array)";
  std::string out;
  for (const Variant& e : v.Array().Elements()) out += (out.empty() ? "" : ",") + e.ToString();
  return out;
}

// Repeated("160", 3) gives "160,160,160"; with n at 0 the text is empty.
std::string Repeated(const std::string& value, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + value;
  return out;
}

ModbusConfig ConfigFor(uint16_t port) {
  ModbusConfig config;
  config.port = port;
  return config;
}

class DeviceServerTest : public ::testing::Test {
 protected:
  // The port needs no listener: the "refused" case opens an unused port, and the failure shows
  // only in the read that follows.
  void Open(uint16_t port) {
    access_ = std::make_shared<ModbusDataAccess>(ConfigFor(port));
    access_->Start();
  }
  Outcome Read(const char* item, int16_t timeout = 1) {
    return Timed([&] { return access_->ValueWithTimeout(item, timeout); });
  }
  Outcome Write(const char* item, const Variant& value, int16_t timeout = 1) {
    // A write has no result, so the lambda returns an empty Variant to fit Timed.
    return Timed([&] {
      access_->PutValueWithTimeout(item, timeout, value);
      return Variant();
    });
  }
  // Reads `item` until a read succeeds, for at most `wait`; the last outcome.
  Outcome ReadUntilUp(std::chrono::milliseconds wait, const char* item = kVersion) {
    // The deadline is looked at only between reads. At least one read is made, and the last may
    // run past the deadline by its own 1 s timeout, so a wait of 4000 ms can take about 5 s.
    const auto deadline = Clock::now() + wait;
    Outcome o = Read(item);
    while (o.number != 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      o = Read(item);
    }
    return o;
  }

  // Owned by the fixture, so it outlives a simulator that is local to the test body: the device
  // still exists when its unit's process object is destroyed.
  std::shared_ptr<ModbusDataAccess> access_;
};

TEST_F(DeviceServerTest, ReadsAndWritesTheUnitsItems) {
  SimProcess sim;
  Open(sim.Port());
  const Outcome version = Read(kVersion);
  ASSERT_EQ(version.number, 0) << version.description;
  // Version arrives as Long and SetTemp as Integer. The simulator accepts version figures up to
  // 65535, which an int16 Integer could not hold.
  EXPECT_EQ(version.value.GetVarType(), kArrayFlag + static_cast<int>(VarType::Long));
  EXPECT_EQ(version.value.Array().Lbound(), 0);
  EXPECT_EQ(Text(version.value), "2,7");

  const Outcome setTemp = Read(kSetTemp);
  ASSERT_EQ(setTemp.number, 0) << setTemp.description;
  EXPECT_EQ(setTemp.value.GetVarType(), kArrayFlag + static_cast<int>(VarType::Integer));
  EXPECT_EQ(Text(setTemp.value), Repeated("160", 30));

  std::vector<Variant> values;
  // The values run from -10 to 19, so negative numbers make the trip too, and since all differ, a
  // shifted or swapped element would show.
  for (int i = 0; i < 30; ++i) values.push_back(Variant::Integer(static_cast<int16_t>(i - 10)));
  const Outcome write = Write(kSetTemp, VariantArray::FromValues(VarType::Integer, values));
  ASSERT_EQ(write.number, 0) << write.description;
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += (i ? "," : "") + std::to_string(i - 10);
  // Checked at the simulator before reading back: a mistake made alike in writing and reading
  // would cancel out in the read alone.
  EXPECT_EQ(sim.Shown("settemp"), expected);
  EXPECT_EQ(Text(Read(kSetTemp).value), expected);
}

TEST_F(DeviceServerTest, RefusesBadRequestsBeforeAByteIsSent) {
  SimProcess sim;
  Open(sim.Port());
  // Brings the link up and gets its own request counted before the count is noted, so the
  // comparison at the end covers the refused calls alone.
  ASSERT_EQ(Read(kVersion).number, 0);
  const std::string requestsBefore = sim.Shown("requests");

  std::vector<Variant> short29(29, Variant::Integer(1));
  // Sent as an array of Variant so that a single element can be text. The bad element sits in the
  // middle, and the message must name its zero-based index, 17.
  std::vector<Variant> withText(30, Variant::Integer(1));
  withText[17] = Variant::String("warm");
  struct Case {
    const char* name;
    // Held as a function so that each call runs in the loop below, not while the table is built.
    std::function<Outcome()> call;
    int32_t number;
    const char* description;
  };
  // The last case breaks two rules, an empty value and a timeout of -3, and must report the
  // timeout: that check comes before the one on the value.
  const Case cases[] = {
      {"scalar", [&] { return Write(kSetTemp, Variant::Integer(160)); }, err::kBadValue,
       "Value not accepted: an array of 30 int16 values is needed, not 160"},
      {"29 elements",
       [&] { return Write(kSetTemp, VariantArray::FromValues(VarType::Integer, short29)); },
       err::kBadValue, "Value not accepted: the array has 29 elements, at least 30 are needed"},
      {"a text element",
       [&] { return Write(kSetTemp, VariantArray::FromValues(VarType::Variant, withText)); },
       err::kBadValue,
       "Value not accepted: element 17 (\"warm\") is no int16 value: Type mismatch"},
      {"input registers",
       [&] { return Write(kVersion, VariantArray::FromValues(VarType::Integer, short29)); },
       err::kReadOnly, "Item is read-only (input registers): HotmeltTest\\Version"},
      {"unknown item", [&] { return Read("HotmeltTest\\Pressure"); }, err::kUnknownItem,
       "Unknown item: HotmeltTest\\Pressure"},
      {"zero timeout", [&] { return Read(kVersion, 0); }, err::kBadTimeout,
       "Timeout 0 s: it must be at least 1 s"},
      {"negative timeout", [&] { return Write(kSetTemp, Variant(), -3); }, err::kBadTimeout,
       "Timeout -3 s: it must be at least 1 s"},
  };
  for (const Case& c : cases) {
    const Outcome o = c.call();
    EXPECT_EQ(o.number, c.number) << c.name;
    EXPECT_EQ(o.description, c.description) << c.name;
    EXPECT_EQ(o.source, "modbus://127.0.0.1:" + std::to_string(sim.Port()) + "/1") << c.name;
  }
  // An unchanged request count shows that the refusals came from the device server and not from
  // the unit.
  EXPECT_EQ(sim.Shown("requests"), requestsBefore);
  EXPECT_EQ(sim.Shown("settemp"), Repeated("160", 30));
  EXPECT_EQ(Read(kVersion).number, 0) << "a refused request leaves the link up";
}

TEST_F(DeviceServerTest, ACallBeforeStartFailsAtOnce) {
  SimProcess sim;
  // Built by hand because Open would also call Start.
  access_ = std::make_shared<ModbusDataAccess>(ConfigFor(sim.Port()));
  const Outcome o = Read(kVersion);
  EXPECT_EQ(o.number, err::kNotConnected);
  EXPECT_EQ(o.description, "Not connected: not started");
  EXPECT_LT(o.seconds, 0.2);
}

// One fault of the unit, set at the simulator's start-up, and what a read of Version with
// a 1 s timeout then gives.
struct FaultCase {
  const char* name;
  std::vector<std::string> simArgs;  // empty with refused: nothing listens
  int32_t number;                    // 0: the read succeeds
  const char* description;
  // The lower bound shows that a call really waited for its timeout or for the late answer instead
  // of failing early; 0.95 leaves a little tolerance below 1 s.
  double minSeconds;
  double maxSeconds;
};

// Adds the parameter through WithParamInterface, since DeviceServerTest already derives from
// ::testing::Test and TestWithParam would bring in a second one.
class FaultKinds : public DeviceServerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKinds, GiveTheirErrorWithinTheTimeout) {
  const FaultCase& c = GetParam();
  // Declared outside the if so that the simulator lives until the read is done. With no arguments
  // it stays null and the unused port is kept.
  std::unique_ptr<SimProcess> sim;
  uint16_t port = testing::UnusedPort();
  if (!c.simArgs.empty()) {
    sim = std::make_unique<SimProcess>(c.simArgs);
    port = sim->Port();
  }
  Open(port);
  const Outcome o = Read(kVersion, 1);
  EXPECT_EQ(o.number, c.number) << o.description;
  EXPECT_EQ(o.description, c.description);
  EXPECT_GE(o.seconds, c.minSeconds);
  EXPECT_LE(o.seconds, c.maxSeconds);
  if (c.number == 0) {
    EXPECT_EQ(Text(o.value), "2,7");
  }
}

// An exception answer is reported as err::kException plus its code, so code 6 gives kException +
// 6. The lambda at the end makes the test names from the case names, which must therefore be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Loopback, FaultKinds,
    ::testing::Values(FaultCase{"refused", {}, err::kRefused, "Connection refused", 0, 0.3},
                      FaultCase{
                          "hang", {"--hang"}, err::kTimedOut, "Connection timed out", 0.95, 1.5},
                      FaultCase{"latency_below_timeout", {"--latency", "300"}, 0, "", 0.29, 0.9},
                      FaultCase{"latency_above_timeout",
                                {"--latency", "1500"},
                                err::kTimedOut,
                                "Connection timed out",
                                0.95,
                                1.5},
                      FaultCase{"exception_illegal_address",
                                {"--exception", "2"},
                                err::kException + 2,
                                "Illegal data address",
                                0,
                                0.3},
                      FaultCase{"exception_busy",
                                {"--exception", "6"},
                                err::kException + 6,
                                "Slave device or server is busy",
                                0,
                                0.3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceServerTest, ALateReplyIsNeverTakenForTheNextAnswer) {
  SimProcess sim({"--latency", "1500"});
  Open(sim.Port());
  const Outcome late = Read(kVersion, 1);
  ASSERT_EQ(late.number, err::kTimedOut);
  // The unit answers the Version read half a second later, on a connection that is
  // gone. Once the unit answers again, a request on another item sees its own answer.
  EXPECT_EQ(sim.Command("latency 0"), "ok latency 0");
  // Reads SetTemp because its 30 values cannot be confused with the two of the late Version
  // answer.
  const Outcome next = ReadUntilUp(std::chrono::milliseconds(4000), kSetTemp);
  ASSERT_EQ(next.number, 0) << next.description;
  EXPECT_EQ(Text(next.value), Repeated("160", 30));
  EXPECT_EQ(Text(Read(kVersion).value), "2,7");
  // Counted since the simulator started: the first connection and one replacement. A further
  // reconnection would make it 3.
  EXPECT_EQ(sim.Shown("connections"), "2") << "the timed-out connection was replaced";
}

TEST_F(DeviceServerTest, AUnitFallingSilentCostsOneTimeoutUntilItAnswersAgain) {
  SimProcess sim;
  Open(sim.Port());
  ASSERT_EQ(Read(kVersion).number, 0);
  EXPECT_EQ(sim.Command("hang"), "ok hang");
  const Outcome first = Read(kSetTemp, 1);
  EXPECT_EQ(first.number, err::kTimedOut);
  EXPECT_GE(first.seconds, 0.95);
  EXPECT_TRUE(access_->Link().Silent());
  // Meanwhile the unit is checked in the background; every call fails at once with the
  // timeout, whatever its own timeout.
  for (int i = 0; i < 5; ++i) {
    // Alternates the items, SetTemp first. A 3 s timeout against a bound of 0.1 s tells a call
    // that fails from the known link state from one that waits for the unit.
    const Outcome held = Read(i % 2 ? kVersion : kSetTemp, 3);
    EXPECT_EQ(held.number, err::kTimedOut) << held.description;
    EXPECT_EQ(held.description, "Connection timed out");
    EXPECT_LT(held.seconds, 0.1);
  }
  // Answering again, within one check (2 s) and the pause before the next.
  EXPECT_EQ(sim.Command("up"), "ok up");
  const Outcome back = ReadUntilUp(std::chrono::milliseconds(4000), kSetTemp);
  ASSERT_EQ(back.number, 0) << back.description;
  EXPECT_EQ(Text(back.value), Repeated("160", 30));
  EXPECT_FALSE(access_->Link().Silent());

  // Silent again: the object closes at once though a check is under way.
  EXPECT_EQ(sim.Command("hang"), "ok hang");
  EXPECT_EQ(Read(kVersion, 1).number, err::kTimedOut);
  // The bound of 0.5 s is well below the 2 s of a check, so closing must break the check off;
  // waiting for it to end would fail here.
  const auto start = Clock::now();
  // Drops the fixture's reference inside the timed stretch, so the closing is measured here and
  // not at the fixture's teardown.
  access_.reset();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
}

TEST_F(DeviceServerTest, AnExceptionKeepsTheConnection) {
  SimProcess sim;
  Open(sim.Port());
  ASSERT_EQ(Read(kVersion).number, 0);
  // Stays in force for every request until "exception 0".
  sim.Command("exception 4");
  const Outcome failed = Read(kSetTemp);
  EXPECT_EQ(failed.number, err::kException + 4);
  EXPECT_EQ(failed.description, "Slave device or server failure");
  sim.Command("exception 0");
  EXPECT_EQ(Read(kSetTemp).number, 0);
  // An exception is a complete answer, so the connection stays in step and is kept, unlike one
  // that timed out.
  EXPECT_EQ(sim.Shown("connections"), "1");
}

TEST_F(DeviceServerTest, TheUnitKilledAndRestartedIsReconnected) {
  // Held by pointer so that a second process can take its place. The port is noted first because
  // the device keeps the address it was opened with.
  auto sim = std::make_unique<SimProcess>();
  const uint16_t port = sim->Port();
  Open(port);
  ASSERT_EQ(Read(kVersion).number, 0);

  sim->Kill();
  // The first call finds the connection closed and connects again within itself, which
  // is refused; from then on the link is known to be down and every call fails at once
  // with the reason.
  const Outcome broken = Read(kVersion, 3);
  EXPECT_EQ(broken.number, err::kRefused) << broken.description;
  EXPECT_LT(broken.seconds, 0.5);
  for (int i = 0; i < 3; ++i) {
    const Outcome down = Read(kVersion, 3);
    EXPECT_EQ(down.number, err::kRefused) << down.description;
    EXPECT_EQ(down.description, "Connection refused");
    EXPECT_LT(down.seconds, 0.2);
  }

  // The new process starts before the old SimProcess object is destroyed by the assignment, so the
  // port must already be free; the Kill above sees to that.
  sim = std::make_unique<SimProcess>(std::vector<std::string>{"--port", std::to_string(port)});
  // Noted once the constructor has returned, so the process's start-up does not count against the
  // reconnection time.
  const auto restarted = Clock::now();
  const Outcome back = ReadUntilUp(std::chrono::milliseconds(3000));
  ASSERT_EQ(back.number, 0) << back.description;
  EXPECT_EQ(Text(back.value), "2,7");
  // Within the longest pause between attempts, and a margin for a loaded machine.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - restarted).count(), 1.5);
}

TEST_F(DeviceServerTest, TheUnitGoingDownAndUpIsFollowed) {
  SimProcess sim;
  Open(sim.Port());
  ASSERT_EQ(Read(kVersion).number, 0);
  // Unlike Kill, this leaves the process running, so the same simulator can be told to come up
  // again on its port.
  EXPECT_EQ(sim.Command("down"), "ok down");
  EXPECT_EQ(Read(kVersion).number, err::kRefused) << "the closed connection is not used";
  EXPECT_EQ(Read(kVersion).number, err::kRefused);
  EXPECT_EQ(sim.Command("up"), "ok up");
  const Outcome back = ReadUntilUp(std::chrono::milliseconds(3000));
  EXPECT_EQ(back.number, 0) << back.description;
}

TEST_F(DeviceServerTest, CallsFromTwoThreadsTakeTurns) {
  // With 200 ms for each answer, two calls taking turns make the later one last about 0.4 s; side
  // by side, both would end after about 0.2 s.
  SimProcess sim({"--latency", "200"});
  Open(sim.Port());
  Outcome first;
  // The thread writes `first`, which is read only after join.
  std::thread other([&] { first = Read(kVersion, 2); });
  const Outcome second = Read(kSetTemp, 2);
  other.join();
  EXPECT_EQ(first.number, 0) << first.description;
  EXPECT_EQ(Text(first.value), "2,7");
  EXPECT_EQ(second.number, 0) << second.description;
  EXPECT_EQ(Text(second.value), Repeated("160", 30));
  // Either thread may get its turn first, so the longer of the two times is checked.
  EXPECT_GE(std::max(first.seconds, second.seconds), 0.39) << "one waited for the other";
  EXPECT_EQ(sim.Shown("connections"), "1");
}

TEST(ModbusServerRegistration, TheRegistryCreatesObjectsThatReachTheUnit) {
  SimProcess sim;
  ClassRegistry registry;
  RegisterModbusServer(registry, ConfigFor(sim.Port()));
  auto command = registry.CreateObject(kCommandClass);
  EXPECT_NE(dynamic_cast<DeviceCommand*>(command.get()), nullptr);
  auto first = registry.CreateObject(kDataAccessClass);
  auto second = registry.CreateObject(kDataAccessClass);
  EXPECT_NE(first, second);
  CallStart(first);
  CallStart(second);
  EXPECT_EQ(Text(CallValueWithTimeout(first, kVersion, 3)), "2,7");
  EXPECT_EQ(Text(CallValueWithTimeout(second, kVersion, 3)), "2,7");
  // Both objects are still alive, and each holds a connection of its own.
  EXPECT_EQ(sim.Shown("clients"), "2");
}

TEST(ModbusServerRegistration, EachUnitGetsItsOwnDeviceAndTheRestTheDefault) {
  SimProcess first;
  SimProcess second({"--down"});
  ModbusDevices devices;
  // Nothing listens on the default port, so a unit that falls back to the defaults is refused, and
  // the source of its error shows which address it used.
  devices.defaults.port = testing::UnusedPort();
  devices.defaults.connectTimeout = std::chrono::milliseconds(700);
  devices.SetAddress(1, "modbus://127.0.0.1:" + std::to_string(first.Port()));
  devices.SetAddress(2, "modbus://127.0.0.1:" + std::to_string(second.Port()) + "/7");
  // Holds a single item, so SetTemp is unknown to any unit given this map.
  RegisterMap versionOnly{{kVersion, DefaultRegisterMap().at(kVersion)}};
  devices.SetRegisterMap(2, versionOnly);
  devices.SetRegisterMap(4, versionOnly);  // a map of its own, the default address
  // Unit 2 has its own address and map but takes the connect timeout from the defaults; unit 4 has
  // only its own map and takes the default port.
  EXPECT_EQ(devices.For(2).connectTimeout, std::chrono::milliseconds(700));
  EXPECT_EQ(devices.For(4).port, devices.defaults.port);
  EXPECT_EQ(devices.For(4).registers, versionOnly);

  ClassRegistry registry;
  RegisterModbusServer(registry, devices);
  std::map<int16_t, std::shared_ptr<ServerObject>> objects;
  for (int16_t unit : {1, 2, 3}) {
    // The first figure of the context is the unit, which decides the device that the object talks
    // to.
    objects[unit] = registry.CreateObject(kDataAccessClass, CreationContext{unit, 1, "M1"});
    CallStart(objects[unit]);
  }
  const auto outcome = [&](int16_t unit, const char* item) {
    return Timed([&] { return CallValueWithTimeout(objects[unit], item, 1); });
  };
  const Outcome served = outcome(1, kSetTemp);
  ASSERT_EQ(served.number, 0) << served.description;
  EXPECT_EQ(Text(served.value), Repeated("160", 30));
  EXPECT_EQ(first.Shown("clients"), "1");

  const Outcome down = outcome(2, kVersion);
  EXPECT_EQ(down.number, err::kRefused);
  EXPECT_EQ(down.source, "modbus://127.0.0.1:" + std::to_string(second.Port()) + "/7");
  // The unit is down, yet the error is the unknown item: the item is looked up before the link
  // matters.
  EXPECT_EQ(outcome(2, kSetTemp).number, err::kUnknownItem) << "unit 2's own map";
  const Outcome fallback = outcome(3, kVersion);
  EXPECT_EQ(fallback.source, "modbus://127.0.0.1:" + std::to_string(devices.defaults.port) + "/1");
  EXPECT_EQ(fallback.number, err::kRefused);

  // Only the listed units: unit 3 gets no object rather than the defaults' device.
  devices.onlyListedUnits = true;
  // Registers again in the same registry, so objects created from here on follow the new setting,
  // while those created earlier go on working.
  RegisterModbusServer(registry, devices);
  // Caught by hand because the error number is checked too; the ADD_FAILURE covers the case that
  // nothing is thrown.
  try {
    registry.CreateObject(kDataAccessClass, CreationContext{3, 1, "M1"});
    ADD_FAILURE() << "unit 3 got an object";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), tarvik::err::kCantCreateObject);
  }
  EXPECT_NE(registry.CreateObject(kDataAccessClass, CreationContext{1, 1, "M1"}), nullptr);

  // Unit 2's fault reaches nothing of unit 1.
  EXPECT_EQ(Text(outcome(1, kVersion).value), "2,7");
  // Port 0 is refused when the address is set, before any object is created for the unit.
  EXPECT_THROW(devices.SetAddress(5, "modbus://host:0"), RuntimeError);
}

}  // namespace
}  // namespace tarvik::modbus
