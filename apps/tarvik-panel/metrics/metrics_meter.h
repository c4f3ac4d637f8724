// The panel's counts for its metrics: kept on the loop's thread from the device objects'
// calls, the store's writes and the reports (none of which a steady tick makes), and
// handed to another thread as a snapshot that the loop itself takes when asked, so that
// nothing of the controls is read off the loop, and an answer that does not come says
// that the loop is stuck.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "metrics/snapshot.h"
#include "panel/panel.h"

namespace tarvik::panel {

// One unit's counts and what it is doing now, loop's thread only.
struct UnitRecord {
  UnitCounts counts;
  // A request's transfer was taken up (the unit's set temperatures read) and has not
  // ended yet: it ends served when its flag is reset, failed when the device fails, the
  // link drops or the next transfer begins instead.
  bool transferring = false;
};

class MetricsMeter : public PanelMeter, public std::enable_shared_from_this<MetricsMeter> {
 public:
  using Clock = std::function<std::chrono::nanoseconds()>;
  // `clock` times the probes: the steady clock unless given (a test's virtual one).
  explicit MetricsMeter(Clock clock = {});

  // PanelMeter, on the loop's thread.
  void Attached(Panel& panel) override;
  void Detaching() noexcept override;
  void DevicesRegistered(ClassRegistry& classes) override;
  std::shared_ptr<ErrorMessenger> WatchReports(std::shared_ptr<ErrorMessenger> next) override;
  void StoreWritten(const std::string& name, const Variant& value,
                    const Variant& status) noexcept override;

  // The snapshot now, taken on the loop's thread (for a caller there).
  PanelSnapshot Take();

  // From any thread: asks the loop for a snapshot and waits for it at most `timeout`.
  enum class Outcome { Answered, NoPanel, NoAnswer };
  struct Answer {
    Outcome outcome = Outcome::NoPanel;
    PanelSnapshot snapshot;  // when answered
  };
  Answer Ask(std::chrono::milliseconds timeout);

  // The device objects' reports of their calls, loop's thread.
  enum class Call { Probe, TransferRead, TransferWrite };
  void Called(UnitRecord& unit, Call call, std::chrono::nanoseconds took, bool failed) noexcept;
  // The unit of the device objects that the control made on the strand `tag`, for the
  // reports made there; forgotten when that object goes.
  UnitRecord& Made(const void* tag, const std::string& designation, int16_t unit);
  void Released(const void* tag, const UnitRecord& unit) noexcept;
  void Reported(double number) noexcept;
  std::chrono::nanoseconds Now() const { return clock_(); }

 private:
  void TakeAndAnswer();

  Clock clock_;
  // Loop's thread only.
  Panel* panel_ = nullptr;
  std::map<std::pair<std::string, int16_t>, UnitRecord> units_;
  // A unit's flag and state variables by name, with what each is.
  enum class Pv { Zustand, Flag };
  std::unordered_map<std::string, std::pair<UnitRecord*, Pv>> variables_;
  std::unordered_map<const void*, UnitRecord*> strands_;
  std::map<double, uint64_t> panelReports_;

  // Shared with the threads that ask.
  std::mutex mutex_;
  std::condition_variable answered_;
  EventLoop* loop_ = nullptr;  // while a panel is attached
  bool asking_ = false;        // a request for a snapshot waits in the loop
  uint64_t answers_ = 0;
  PanelSnapshot latest_;
};

}  // namespace tarvik::panel
