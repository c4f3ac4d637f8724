// The real-time panel when something that no control absorbs fails while the controls
// run (here the host's loop itself): the panel stops with status 1, and every control is
// torn down, its state variable written 0, as at any other stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "terminal/interactive.h"

namespace tarvik::panel {
namespace {

class FailingHost : public InteractiveHost {
 public:
  EventLoop& Loop() override { return loop_; }
  void Run() override {
    // The controls come up first, so that their states have left 0.
    loop_.RunFor(Millis(5000));
    throw std::runtime_error("the host's loop failed");
  }
  void Stop() override { loop_.Stop(); }

 private:
  VirtualLoop loop_;
};

// The panel's store: the values of every write, by name, outliving the panel.
struct StoreWrites {
  MemoryProcessVariables values;
  std::map<std::string, std::vector<int32_t>> integers;
};

class RecordingStore : public ProcessVariablesWrapper {
 public:
  explicit RecordingStore(std::shared_ptr<StoreWrites> writes)
      : ProcessVariablesWrapper(writes->values), writes_(std::move(writes)) {}
  Variant WriteValue(const std::string& name, const Variant& value) override {
    if (!value.IsArray() && value.ScalarType() == VarType::Integer)
      writes_->integers[name].push_back(value.ToInteger());
    return ProcessVariablesWrapper::WriteValue(name, value);
  }

 private:
  std::shared_ptr<StoreWrites> writes_;
};

TEST(InteractiveFailure, AFailureWhileTheControlsRunStopsThePanelWithEveryControlTornDown) {
  auto writes = std::make_shared<StoreWrites>();
  InteractiveOptions options;
  options.units = {1, 2, 3};
  options.readInput = false;
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "interactive_failure";
  std::filesystem::create_directories(dir);
  options.setup.appDir = (dir / "Ocx").string();
  options.setup.store = [writes]() -> std::unique_ptr<ProcessVariables> {
    return std::make_unique<RecordingStore>(writes);
  };
  FailingHost host;
  int status = -1;
  EXPECT_NO_THROW(status = RunInteractive(options, host));
  EXPECT_EQ(status, 1);
  for (int16_t unit : options.units) {
    const std::vector<int32_t>& states =
        writes->integers[ProcessVariableName("M1", unit, "_hm_zustand")];
    ASSERT_GE(states.size(), 2u) << unit;
    EXPECT_NE(states.front(), 0) << unit;
    EXPECT_EQ(states.back(), 0) << unit;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::panel
