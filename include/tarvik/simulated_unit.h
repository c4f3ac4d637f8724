// A simulated glue unit behind the device server: the embedded default that the class
// registry creates for both server classes. It answers "HotmeltTest\Version" and holds
// "HotmeltTest\SetTemp", and has fault controls for tests and the panel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarvik/device_server.h"
#include "tarvik/event_loop.h"
#include "tarvik/export.h"
#include "tarvik/runtime_error.h"
#include "tarvik/variant.h"

namespace tarvik {

// Error numbers of the simulated unit's failures (its source is "HotmeltSim").
namespace simerr {
inline constexpr int32_t kRefused = 10061;     // "Connection refused"
inline constexpr int32_t kTimedOut = 10060;    // "Connection timed out"
inline constexpr int32_t kUnknownItem = 1001;  // "Unknown item"
inline constexpr int32_t kBadValue = 1002;     // "Value not accepted"
}  // namespace simerr
inline constexpr const char* kSimSource = "HotmeltSim";

class TARVIK_EXPORT SimulatedUnit {
 public:
  // `consume` is called with the time a call takes (latency, or the timeout of a hanging
  // unit); hosts pass their loop's consume. Without one, no time passes.
  explicit SimulatedUnit(std::function<void(Millis)> consume = {});

  void setConsume(std::function<void(Millis)> consume) { consume_ = std::move(consume); }

  // Fault controls.
  void up();    // answers (the default)
  void down();  // every call fails at once, as a refused connection would
  void hang();  // every call takes its whole timeout, then fails as a timed-out read
  void setLatency(Millis latency) { latency_ = latency; }
  // The next call (once) or every call (until clearError) fails with this error.
  void injectErrorNext(int32_t number, std::string description);
  void injectErrorAlways(int32_t number, std::string description);
  void clearError();

  // What the items answer. Version: i16 0..1 = {2, 7}; SetTemp: i16 0..29, all 160.
  void setVersion(Variant v) { version_ = std::move(v); }
  void setSetTemp(Variant v) { setTemp_ = std::move(v); }
  const Variant& version() const noexcept { return version_; }
  const Variant& setTemp() const noexcept { return setTemp_; }

  // The calls the data-access objects make. The timeout is in seconds.
  Variant read(const std::string& item, int16_t timeout);
  // A written SetTemp must be a one-dimensional array; it is kept with its bounds and
  // its elements converted to 16-bit integers (error kBadValue otherwise).
  void write(const std::string& item, int16_t timeout, const Variant& value);

  // Counters for tests.
  int starts = 0;
  int reads = 0;
  int writes = 0;

  // Registers factories for both server classes that make objects talking to this unit.
  void registerIn(ClassRegistry& registry);

 private:
  enum class Mode { Up, Down, Hang };
  void beforeCall(int16_t timeout);

  std::function<void(Millis)> consume_;
  Mode mode_ = Mode::Up;
  Millis latency_{0};
  std::optional<RuntimeError> nextError_;
  std::optional<RuntimeError> everyError_;
  Variant version_;
  Variant setTemp_;
};

}  // namespace tarvik
