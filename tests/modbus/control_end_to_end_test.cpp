// The control on the real link: a control on a real-time loop whose module creates the
// Modbus device server, against hotmelt-sim as a child process. One run from Init to a
// write and a read request, a simulator that dies with a write request pending and
// comes back on the same port. The control's timers run in real time, so the run takes
// real seconds (about 15); every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/tarvik.h"

namespace tarvik {
namespace {

using Clock = std::chrono::steady_clock;
using modbus::testing::BareClient;
using modbus::testing::SimProcess;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

constexpr const char* kSetTemp = "HotmeltTest\\SetTemp";

// The data-access object of the Modbus server, counting the control's calls, so that a
// request served twice shows as a second write.
struct DeviceCalls {
  int reads = 0;
  int setTempReads = 0;
  int puts = 0;
};

class CountingDataAccess : public DeviceDataAccess {
 public:
  CountingDataAccess(std::shared_ptr<DeviceDataAccess> inner, DeviceCalls& calls)
      : inner_(std::move(inner)), calls_(calls) {}
  void Start() override { inner_->Start(); }
  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override {
    ++calls_.reads;
    if (item == kSetTemp) ++calls_.setTempReads;
    return inner_->ValueWithTimeout(item, timeout);
  }
  void PutValueWithTimeout(const std::string& item, int16_t timeout,
                           const Variant& value) override {
    ++calls_.puts;  // counted before the call: an attempt that fails counts too
    inner_->PutValueWithTimeout(item, timeout, value);
  }

 private:
  std::shared_ptr<DeviceDataAccess> inner_;
  DeviceCalls& calls_;
};

// The in-memory store, recording every write the control makes.
class RecordingStore : public ProcessVariablesWrapper {
 public:
  explicit RecordingStore(MemoryProcessVariables& values) : ProcessVariablesWrapper(values) {}
  Variant WriteValue(const std::string& name, const Variant& value) override {
    written.push_back({name, value});
    return ProcessVariablesWrapper::WriteValue(name, value);
  }
  std::vector<std::pair<std::string, Variant>> written;
};

class CountingMessenger : public ErrorMessenger {
 public:
  explicit CountingMessenger(std::vector<std::string>& out) : out_(out) {}
  void ErrMessage(double number, const std::string& description, const std::string&,
                  std::string reportText, bool) override {
    out_.push_back(std::to_string(static_cast<long>(number)) + " " + description + " " +
                   reportText);
  }

 private:
  std::vector<std::string>& out_;
};

// A 0-based array of 30 16-bit integers: `first` + i for i < 20, `rest` above.
Variant SetTemps(int16_t first, int16_t rest) {
  VariantArray a(VarType::Integer, {{0, 29}});
  for (int i = 0; i < 30; ++i) {
    a.Set({i}, Variant::Integer(static_cast<int16_t>(i < 20 ? first + i : rest)));
  }
  return Variant(a);
}

// The registers as the simulator holds them: `first` + i for i < 20, `rest` above.
std::vector<int> Registers(int first, int rest) {
  std::vector<int> r;
  for (int i = 0; i < 30; ++i) r.push_back(i < 20 ? first + i : rest);
  return r;
}

std::vector<int> Elements(const Variant& v) {
  std::vector<int> out;
  if (!v.IsArray()) return out;
  for (const Variant& e : v.Array().Elements()) out.push_back(e.ToLong());
  return out;
}

class ControlEndToEndTest : public ::testing::Test {
 protected:
  ControlEndToEndTest() {
    char pattern[] = "/tmp/tarvik-e2e-XXXXXX";
    tempDir_ = mkdtemp(pattern);
    module_.SetApplicationPath(tempDir_ + "/Ocx");
    module_.SetStoreFactory([this] {
      auto s = std::make_unique<RecordingStore>(values_);
      store_ = s.get();
      return s;
    });
    module_.SetMessengerFactory([this] { return std::make_shared<CountingMessenger>(reports_); });
  }
  ~ControlEndToEndTest() override {
    control_.reset();  // joins the link's thread before the simulator goes
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
  }

  // The Modbus server for both classes, its data-access objects counted.
  void RegisterServer(uint16_t port) {
    modbus::ModbusConfig config;
    config.port = port;
    modbus::RegisterModbusServer(module_.Classes(), config);
    module_.Classes().Register(kDataAccessClass, [this, config](const CreationContext&) {
      return std::make_shared<CountingDataAccess>(modbus::MakeModbusDataAccess(config), device_);
    });
  }

  // Runs the loop in small steps until `done` holds or `limit` has passed.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      loop_.RunFor(Millis(20));
    }
    return true;
  }

  std::string PvName(const char* suffix) const { return ProcessVariableName("M1", 2, suffix); }
  Variant Pv(const char* suffix) { return values_.ReadValue(PvName(suffix)); }
  void SetPv(const char* suffix, const Variant& v) { values_.WriteValue(PvName(suffix), v); }
  bool FlagIs(const char* suffix, int16_t value) {
    const Variant v = Pv(suffix);
    return v.IsNumeric() && v.ToInteger() == value;
  }
  // The writes of `value` into this unit's `suffix` that the control has made so far.
  int WritesOf(const char* suffix, int16_t value) const {
    int n = 0;
    for (const auto& [name, v] : store_->written) {
      n += name == PvName(suffix) && v.IsNumeric() && v.ToInteger() == value;
    }
    return n;
  }
  const TarvikState& State() const { return control_->State(); }

  Module module_;
  RealTimeLoop loop_;
  LanguageTexts texts_;
  BasicSite site_{loop_, texts_};
  MemoryProcessVariables values_;
  RecordingStore* store_ = nullptr;
  DeviceCalls device_;
  std::vector<std::string> reports_;
  Tarvik::Ptr control_;

 private:
  std::string tempDir_;
};

TEST_F(ControlEndToEndTest, ConnectsTransfersBothWaysAndServesAPendingWriteOnceTheUnitIsBack) {
  auto sim = std::make_unique<SimProcess>();
  const uint16_t port = sim->Port();
  RegisterServer(port);
  control_ = Tarvik::Create(site_, module_);
  const auto initAt = Clock::now();
  control_->Init(2, 1, "M1", true);

  // Start-up 2 s after Init, the first attempt 1.2 s later: it connects.
  ASSERT_TRUE(RunUntil([&] { return State().KommZustand == kVerbunden; }, std::chrono::seconds(6)))
      << "state " << State().KommZustand << ", attempts left " << State().AufbauVersuche;
  const double connectedAfter = std::chrono::duration<double>(Clock::now() - initAt).count();
  EXPECT_EQ(State().AufbauVersuche, 9) << "connected only after the first attempt";
  EXPECT_GE(connectedAfter, 3.1);
  EXPECT_LT(connectedAfter, 4.5);
  ASSERT_TRUE(RunUntil([&] { return FlagIs("_hm_zustand", kVerbunden); }, std::chrono::seconds(2)));

  // A write request lands elements 0 to 19 in registers 100 to 119; the unit keeps its
  // own values above, whatever the store holds there.
  BareClient bare(port);
  ASSERT_TRUE(bare.Connected());
  SetPv("_hm_settemp", SetTemps(200, -5));
  SetPv("_hm_send", Variant::Integer(-1));
  ASSERT_TRUE(RunUntil([&] { return FlagIs("_hm_send", 0); }, std::chrono::seconds(3)));
  EXPECT_EQ(bare.Read(false, 100, 30), Registers(200, 160));
  EXPECT_EQ(device_.puts, 1);
  EXPECT_THAT(State().KommMeldung, EndsWith(" Daten schreiben"));

  // A read request brings the unit's first 20 values back; the store keeps the rest.
  std::vector<uint16_t> changed;
  for (int i = 0; i < 30; ++i) changed.push_back(static_cast<uint16_t>(300 + i));
  ASSERT_TRUE(bare.Write(100, changed));
  SetPv("_hm_read", Variant::Integer(-1));
  ASSERT_TRUE(RunUntil([&] { return FlagIs("_hm_read", 0); }, std::chrono::seconds(3)));
  EXPECT_EQ(Elements(Pv("_hm_settemp")), Registers(300, -5));
  EXPECT_THAT(State().KommMeldung, EndsWith(" Daten lesen"));
  EXPECT_EQ(State().KommZustand, kVerbunden);

  // The unit dies. Nothing notices until the next request: its device access fails,
  // the link drops to state 2 and the request stays pending.
  sim->Kill();
  SetPv("_hm_settemp", SetTemps(400, -7));
  SetPv("_hm_send", Variant::Integer(-1));
  const int setTempReadsBefore = device_.setTempReads;
  ASSERT_TRUE(RunUntil([&] { return State().KommZustand == kGestoert; }, std::chrono::seconds(3)));
  EXPECT_EQ(device_.setTempReads, setTempReadsBefore + 1);
  EXPECT_EQ(device_.puts, 1);
  EXPECT_TRUE(FlagIs("_hm_send", -1));
  EXPECT_THAT(State().FehlerMeldung,
              MatchesRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9] schreiben 200[0-9][0-9] .+"));

  // The restart 2 s later establishes anew; its first attempt finds no unit.
  ASSERT_TRUE(
      RunUntil([&] { return State().KommZustand == kAufbau && State().AufbauVersuche <= 8; },
               std::chrono::seconds(6)))
      << "state " << State().KommZustand << ", attempts left " << State().AufbauVersuche;
  EXPECT_TRUE(FlagIs("_hm_send", -1));

  // The unit comes back on the same port: the link is up again and the pending request
  // is served, once.
  sim = std::make_unique<SimProcess>(std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_TRUE(RunUntil([&] { return State().KommZustand == kVerbunden; }, std::chrono::seconds(8)))
      << "state " << State().KommZustand << ", attempts left " << State().AufbauVersuche;
  ASSERT_TRUE(RunUntil([&] { return FlagIs("_hm_send", 0); }, std::chrono::seconds(3)));
  BareClient again(port);
  ASSERT_TRUE(again.Connected());
  EXPECT_EQ(again.Read(false, 100, 30), Registers(400, 160));
  EXPECT_EQ(device_.puts, 2);
  EXPECT_EQ(WritesOf("_hm_send", 0), 2);  // the first request and this one

  // Two more ticks: nothing is served again.
  const int readsBefore = device_.setTempReads;
  loop_.RunFor(Millis(2100));
  EXPECT_EQ(device_.puts, 2);
  EXPECT_EQ(device_.setTempReads, readsBefore);
  EXPECT_EQ(WritesOf("_hm_send", 0), 2);
  EXPECT_EQ(State().KommZustand, kVerbunden);
  // Device failures drop the link; none of them is a report.
  EXPECT_THAT(reports_, ::testing::IsEmpty());
}

TEST_F(ControlEndToEndTest, EachUnitHasItsOwnDeviceAndOneServesWhileTheOthersIsDown) {
  SimProcess first;
  SimProcess second({"--down"});
  modbus::ModbusDevices devices;
  devices.SetAddress(1, "modbus://127.0.0.1:" + std::to_string(first.Port()));
  devices.SetAddress(2, "modbus://127.0.0.1:" + std::to_string(second.Port()));
  modbus::RegisterModbusServer(module_.Classes(), devices);
  control_ = Tarvik::Create(site_, module_);
  Tarvik::Ptr other = Tarvik::Create(site_, module_);
  control_->Init(1, 1, "M1", true);
  other->Init(2, 1, "M1", true);

  ASSERT_TRUE(RunUntil([&] { return State().KommZustand == kVerbunden; }, std::chrono::seconds(6)))
      << "state " << State().KommZustand;
  const auto name = [](int16_t unit, const char* suffix) {
    return ProcessVariableName("M1", unit, suffix);
  };
  values_.WriteValue(name(1, "_hm_settemp"), SetTemps(200, -5));
  values_.WriteValue(name(1, "_hm_send"), Variant::Integer(-1));
  ASSERT_TRUE(RunUntil([&] { return values_.ReadValue(name(1, "_hm_send")).ToInteger() == 0; },
                       std::chrono::seconds(3)));
  std::string expected;
  for (int r : Registers(200, 160)) expected += (expected.empty() ? "" : ",") + std::to_string(r);
  EXPECT_EQ(first.Shown("settemp"), expected);
  EXPECT_EQ(State().KommZustand, kVerbunden);
  EXPECT_NE(other->State().KommZustand, kVerbunden);
  EXPECT_EQ(second.Shown("connections"), "0");
  other.reset();
  control_.reset();
}

}  // namespace
}  // namespace tarvik
