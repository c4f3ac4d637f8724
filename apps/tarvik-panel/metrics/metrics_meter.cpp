#include "metrics/metrics_meter.h"

#include <string_view>

#include "metrics/store_status.h"
#include "tarvik/device_server.h"
#include "tarvik/error_messenger.h"
#include "tarvik/event_loop.h"

namespace tarvik::panel {
namespace {

using Nanos = std::chrono::nanoseconds;

// A store's status for a write that it left out (the MQTT store's, when another screen's
// newer value stands): Boolean false. Any other status is a write that was made.
bool LeftOut(const Variant& status) noexcept {
  try {
    return !status.IsArray() && status.ScalarType() == VarType::Boolean && !status.ToBoolean();
  } catch (...) {
    return false;
  }
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The control's items are its device name with \Version (the probe) and \SetTemp (the
// transfers); any other call is passed on untimed.
enum class Item { Version, SetTemp, Other };
Item ItemOf(std::string_view item) {
  if (EndsWith(item, "\\Version")) return Item::Version;
  if (EndsWith(item, "\\SetTemp")) return Item::SetTemp;
  return Item::Other;
}

// A data-access object counted for its unit: its calls go to the device's own object.
class MeteredDataAccess : public DeviceDataAccess {
 public:
  MeteredDataAccess(std::shared_ptr<MetricsMeter> meter, UnitRecord& unit, const void* tag,
                    std::shared_ptr<ServerObject> inner)
      : meter_(std::move(meter)), unit_(unit), tag_(tag), inner_(std::move(inner)) {}
  ~MeteredDataAccess() override {
    inner_.reset();
    meter_->Released(tag_, unit_);
  }

  void Start() override { CallStart(inner_); }

  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override {
    const Item which = ItemOf(item);
    if (which == Item::Other) return CallValueWithTimeout(inner_, item, timeout);
    const auto call =
        which == Item::Version ? MetricsMeter::Call::Probe : MetricsMeter::Call::TransferRead;
    const Nanos start = meter_->Now();
    Variant value;
    try {
      value = CallValueWithTimeout(inner_, item, timeout);
    } catch (...) {
      meter_->Called(unit_, call, meter_->Now() - start, true);
      throw;
    }
    meter_->Called(unit_, call, meter_->Now() - start, false);
    return value;
  }

  void PutValueWithTimeout(const std::string& item, int16_t timeout, const Variant& value) override {
    if (ItemOf(item) != Item::SetTemp) return CallPutValueWithTimeout(inner_, item, timeout, value);
    try {
      CallPutValueWithTimeout(inner_, item, timeout, value);
    } catch (...) {
      meter_->Called(unit_, MetricsMeter::Call::TransferWrite, Nanos(0), true);
      throw;
    }
  }

 private:
  std::shared_ptr<MetricsMeter> meter_;
  UnitRecord& unit_;
  const void* tag_;
  std::shared_ptr<ServerObject> inner_;
};

// Counts each report, then hands it on.
class CountingMessenger : public ErrorMessenger {
 public:
  CountingMessenger(std::shared_ptr<MetricsMeter> meter, std::shared_ptr<ErrorMessenger> next)
      : meter_(std::move(meter)), next_(std::move(next)) {}
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override {
    meter_->Reported(number);
    if (next_) next_->ErrMessage(number, description, source, std::move(reportText), first);
  }

 private:
  std::shared_ptr<MetricsMeter> meter_;
  std::shared_ptr<ErrorMessenger> next_;
};

constexpr int16_t kVerbunden = 3;

}  // namespace

MetricsMeter::MetricsMeter(Clock clock) : clock_(std::move(clock)) {
  if (!clock_)
    clock_ = [] {
      return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
    };
}

void MetricsMeter::Attached(Panel& panel) {
  panel_ = &panel;
  const std::lock_guard lock(mutex_);
  loop_ = &panel.Loop();
  asking_ = false;
}

void MetricsMeter::Detaching() noexcept {
  panel_ = nullptr;
  {
    const std::lock_guard lock(mutex_);
    loop_ = nullptr;
    asking_ = false;
  }
  answered_.notify_all();
}

void MetricsMeter::DevicesRegistered(ClassRegistry& classes) {
  // The command object is only made and released: the data-access object alone is counted.
  auto own = std::make_shared<ClassRegistry>(classes);
  classes.Register(kDataAccessClass,
                   [own, meter = weak_from_this()](
                       const CreationContext& who) -> std::shared_ptr<ServerObject> {
                     std::shared_ptr<ServerObject> object = own->CreateObject(kDataAccessClass, who);
                     const std::shared_ptr<MetricsMeter> self = meter.lock();
                     if (!self || !object || !object->DataAccess()) return object;
                     // Made in the control's Init, which runs as the control: its strand.
                     const void* tag = CurrentStrandTag();
                     UnitRecord& unit = self->Made(tag, who.designation, who.unit);
                     return std::make_shared<MeteredDataAccess>(self, unit, tag, std::move(object));
                   });
}

std::shared_ptr<ErrorMessenger> MetricsMeter::WatchReports(std::shared_ptr<ErrorMessenger> next) {
  return std::make_shared<CountingMessenger>(shared_from_this(), std::move(next));
}

UnitRecord& MetricsMeter::Made(const void* tag, const std::string& designation, int16_t unit) {
  UnitRecord& record = units_[{designation, unit}];
  if (tag) strands_[tag] = &record;
  for (const char* suffix : {"_hm_zustand", "_hm_send", "_hm_read"})
    variables_[ProcessVariableName(designation, unit, suffix)] = {
        &record, std::string_view(suffix) == "_hm_zustand" ? Pv::Zustand : Pv::Flag};
  return record;
}

void MetricsMeter::Released(const void* tag, const UnitRecord& unit) noexcept {
  const auto it = strands_.find(tag);
  if (it != strands_.end() && it->second == &unit) strands_.erase(it);
}

void MetricsMeter::Called(UnitRecord& unit, Call call, Nanos took, bool failed) noexcept {
  UnitCounts& c = unit.counts;
  switch (call) {
    case Call::Probe:
      ++c.probes;
      if (failed) ++c.probeErrors;
      c.probeSeconds.Observe(std::chrono::duration<double>(took).count());
      return;
    case Call::TransferRead:
      // A transfer taken up while the last one never ended: that one failed (a store
      // write that did not go through leaves its request to be served again).
      if (unit.transferring) ++c.requestsFailed;
      unit.transferring = !failed;
      if (failed) ++c.requestsFailed;
      return;
    case Call::TransferWrite:
      if (failed && unit.transferring) {
        ++c.requestsFailed;
        unit.transferring = false;
      }
      return;
  }
}

void MetricsMeter::StoreWritten(const std::string& name, const Variant& value,
                                const Variant& status) noexcept {
  const auto it = variables_.find(name);
  if (it == variables_.end()) return;
  UnitRecord& unit = *it->second.first;
  if (it->second.second == Pv::Flag) {
    // A reset that the store left out (another screen's newer value stands, or the round
    // was spoilt): the flag is still set and the request is served again. That transfer
    // is the same request, not one that overtook a failed one: it neither ends served
    // nor failed here.
    if (LeftOut(status)) {
      unit.transferring = false;
      return;
    }
    // The control writes a flag only to reset it: its request is served.
    ++unit.counts.requestsServed;
    unit.transferring = false;
    return;
  }
  // The state leaves "connected": a transfer under way (its array of the wrong shape)
  // failed.
  bool connected = false;
  try {
    connected = value.ToInteger() == kVerbunden;
  } catch (...) {
  }
  if (!connected && unit.transferring) {
    ++unit.counts.requestsFailed;
    unit.transferring = false;
  }
}

void MetricsMeter::Reported(double number) noexcept {
  try {
    const auto it = strands_.find(CurrentStrandTag());
    ++(it != strands_.end() ? it->second->counts.reports : panelReports_)[number];
  } catch (...) {
    // A count that cannot be kept (no memory) must not lose the report itself.
  }
}

PanelSnapshot MetricsMeter::Take() {
  PanelSnapshot s;
  if (!panel_) return s;
  for (const auto& pc : panel_->Controls()) {
    if (!pc->control) continue;
    const TarvikState& state = pc->control->State();
    UnitSnapshot& u = s.units.emplace_back();
    u.designation = state.MaschinenBezeichnung;
    u.unit = state.Nummer;
    u.state = state.KommZustand;
    if (const auto it = units_.find({u.designation, u.unit}); it != units_.end())
      u.counts = it->second.counts;
  }
  s.panelReports = panelReports_;
  try {
    const StoreStatus store = StatusOf(panel_->Store().Screens());
    s.storeConnected = store.connected;
    s.storeSynchronised = store.synchronised;
  } catch (...) {
    // A store that cannot even be made is neither.
  }
  return s;
}

void MetricsMeter::TakeAndAnswer() {
  if (!panel_) return;
  PanelSnapshot s;
  try {
    s = Take();
  } catch (...) {
    // No snapshot this time (no memory): this scrape waits out its time, and the next one
    // asks again rather than finding a request that nobody will answer.
    const std::lock_guard lock(mutex_);
    asking_ = false;
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    latest_ = std::move(s);
    ++answers_;
    asking_ = false;
  }
  answered_.notify_all();
}

MetricsMeter::Answer MetricsMeter::Ask(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!loop_) return {};
  const uint64_t seen = answers_;
  // One request waits in the loop at a time: a stuck loop gathers no queue of them, and
  // every asker takes the answer to the one that waits.
  if (!asking_) {
    asking_ = true;
    loop_->Post([self = shared_from_this()] { self->TakeAndAnswer(); });
  }
  const bool done =
      answered_.wait_for(lock, timeout, [&] { return answers_ != seen || loop_ == nullptr; });
  if (answers_ != seen) return {Outcome::Answered, latest_};
  return {done ? Outcome::NoPanel : Outcome::NoAnswer, {}};
}

}  // namespace tarvik::panel
