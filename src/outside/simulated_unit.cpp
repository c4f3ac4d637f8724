#include "tarvik/simulated_unit.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvik/module.h"

namespace tarvik {
namespace {

constexpr std::string_view kVersionItem = "HotmeltTest\\Version";
constexpr std::string_view kSetTempItem = "HotmeltTest\\SetTemp";

RuntimeError SimError(int32_t number, std::string description) {
  return RuntimeError(number, std::move(description), kSimSource);
}

Variant IntegerArray(std::vector<Variant> values) {
  return VariantArray::FromValues(VarType::Integer, std::move(values));
}

// The objects the server hands out for a simulated unit. They only forward to their
// unit, and hold it, so an object outlives neither its unit nor the units' owner.
class SimCommand : public DeviceCommand {};

class SimDataAccess : public DeviceDataAccess {
 public:
  explicit SimDataAccess(std::shared_ptr<SimulatedUnit> unit) : unit_(std::move(unit)) {}
  // Starting the server touches no link to the unit, so no fault control applies here.
  void Start() override { ++unit_->starts; }
  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override {
    return unit_->Read(item, timeout);
  }
  void PutValueWithTimeout(const std::string& item, int16_t timeout,
                           const Variant& value) override {
    unit_->Write(item, timeout, value);
  }

 private:
  std::shared_ptr<SimulatedUnit> unit_;
};

}  // namespace

SimulatedUnit::SimulatedUnit(std::function<void(Millis)> consume)
    : consume_(std::move(consume)),
      version_(IntegerArray({Variant::Integer(2), Variant::Integer(7)})),
      setTemp_(IntegerArray(std::vector<Variant>(30, Variant::Integer(160)))) {}

void SimulatedUnit::Up() { mode_ = Mode::Up; }
void SimulatedUnit::Down() { mode_ = Mode::Down; }
void SimulatedUnit::Hang() { mode_ = Mode::Hang; }

void SimulatedUnit::InjectErrorNext(int32_t number, std::string description) {
  nextError_ = SimError(number, std::move(description));
}

void SimulatedUnit::InjectErrorAlways(int32_t number, std::string description) {
  everyError_ = SimError(number, std::move(description));
}

void SimulatedUnit::ClearError() {
  nextError_.reset();
  everyError_.reset();
}

// The link comes first: a unit that is down or hangs never sees the call, so its latency
// does not apply and an injected error stays pending for the first call that gets
// through. A call that gets through takes the latency, answered or failed.
void SimulatedUnit::BeforeCall(int16_t timeout) {
  switch (mode_) {
    case Mode::Down:
      throw SimError(simerr::kRefused, "Connection refused");
    case Mode::Hang:
      if (consume_) consume_(Millis(std::max<int64_t>(timeout, 0) * 1000));
      throw SimError(simerr::kTimedOut, "Connection timed out");
    case Mode::Up:
      break;
  }
  if (consume_ && latency_ > Millis(0)) consume_(latency_);
  if (nextError_) {
    RuntimeError e = *nextError_;
    nextError_.reset();
    throw e;
  }
  if (everyError_) throw *everyError_;
}

Variant SimulatedUnit::Read(const std::string& item, int16_t timeout) {
  ++reads;
  BeforeCall(timeout);
  if (item == kVersionItem) return version_;
  if (item == kSetTempItem) return setTemp_;
  throw SimError(simerr::kUnknownItem, "Unknown item: " + item);
}

void SimulatedUnit::Write(const std::string& item, int16_t timeout, const Variant& value) {
  ++writes;
  BeforeCall(timeout);
  if (item == kVersionItem) throw SimError(simerr::kBadValue, "Value not accepted: read-only item");
  if (item != kSetTempItem) throw SimError(simerr::kUnknownItem, "Unknown item: " + item);

  if (!value.IsArray() || !value.Array().Allocated() || value.Array().DimensionCount() != 1) {
    throw SimError(simerr::kBadValue,
                   "Value not accepted: SetTemp takes a one-dimensional allocated array");
  }
  const VariantArray& given = value.Array();
  // An array of the unit's own element type holds its elements converted already, so it
  // is kept as it is: shared with the caller's copy until one of them changes it.
  if (given.ElementType() == VarType::Integer) {
    setTemp_ = value;
    return;
  }
  const int32_t lower = given.Lbound(1);
  const int32_t upper = given.Ubound(1);
  // Converted into a copy first, so that a rejected value leaves the held one untouched.
  VariantArray kept(VarType::Integer, {Bounds{lower, upper}});
  for (int32_t i = lower; i <= upper; ++i) {
    try {
      kept.Set({i}, given.At({i}));
    } catch (const RuntimeError& e) {
      throw SimError(simerr::kBadValue, "Value not accepted: SetTemp element " + std::to_string(i) +
                                            ": " + e.Description());
    }
  }
  setTemp_ = Variant(std::move(kept));
}

SimulatedUnits::SimulatedUnits(std::function<void(Millis)> consume)
    : defaults_(std::move(consume)) {}

const std::shared_ptr<SimulatedUnit>& SimulatedUnits::Shared(int16_t number) {
  auto& held = units_[number];
  if (!held) held = std::make_shared<SimulatedUnit>(defaults_);
  return held;
}

SimulatedUnit* SimulatedUnits::Find(int16_t number) {
  auto it = units_.find(number);
  return it == units_.end() ? nullptr : it->second.get();
}

void SimulatedUnits::All(const std::function<void(SimulatedUnit&)>& change) {
  change(defaults_);
  for (auto& [number, unit] : units_) change(*unit);
}

void SimulatedUnits::SetConsume(std::function<void(Millis)> consume) {
  All([&consume](SimulatedUnit& u) { u.SetConsume(consume); });
}

void RegisterSimulatedUnits(ClassRegistry& registry, std::shared_ptr<SimulatedUnits> units) {
  registry.Register(kCommandClass,
                    [](const CreationContext&) { return std::make_shared<SimCommand>(); });
  registry.Register(kDataAccessClass, [units](const CreationContext& who) {
    return std::make_shared<SimDataAccess>(units->Shared(who.unit));  // made on first use
  });
}

std::shared_ptr<SimulatedUnits> RegisterSimulatedUnits(Module& module,
                                                       std::function<void(Millis)> consume) {
  auto units = std::make_shared<SimulatedUnits>(std::move(consume));
  RegisterSimulatedUnits(module.Classes(), units);
  return units;
}

}  // namespace tarvik
