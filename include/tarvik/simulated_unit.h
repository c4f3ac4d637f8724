// A simulated glue unit behind the device server, for tests, the panel and a host's
// trials: it answers "HotmeltTest\Version" and holds "HotmeltTest\SetTemp", and has fault
// controls. Nothing uses it unless a host opts in with RegisterSimulatedUnits: a module
// on its own has no unit at all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

class Module;

// One simulated unit. Copying one copies its faults, items and counters. Not thread-safe:
// it is called on the loop's thread only.
class TARVIK_EXPORT SimulatedUnit {
 public:
  // `consume` is called with the time a call takes (latency, or the timeout of a hanging
  // unit); hosts pass their loop's consume. Without one, no time passes.
  explicit SimulatedUnit(std::function<void(Millis)> consume = {});

  void SetConsume(std::function<void(Millis)> consume) { consume_ = std::move(consume); }

  // Fault controls.
  void Up();    // answers (the default)
  void Down();  // every call fails at once, as a refused connection would
  void Hang();  // every call takes its whole timeout, then fails as a timed-out read
  void SetLatency(Millis latency) { latency_ = latency; }
  // The next call (once) or every call (until ClearError) fails with this error.
  void InjectErrorNext(int32_t number, std::string description);
  void InjectErrorAlways(int32_t number, std::string description);
  void ClearError();

  // What the items answer. Version: i16 0..1 = {2, 7}; SetTemp: i16 0..29, all 160.
  void SetVersion(Variant v) { version_ = std::move(v); }
  void SetSetTemp(Variant v) { setTemp_ = std::move(v); }
  const Variant& Version() const noexcept { return version_; }
  const Variant& SetTemp() const noexcept { return setTemp_; }

  // The calls the data-access objects make. The timeout is in seconds.
  Variant Read(const std::string& item, int16_t timeout);
  // A written SetTemp must be a one-dimensional array; it is kept with its bounds and
  // its elements converted to 16-bit integers (error kBadValue otherwise).
  void Write(const std::string& item, int16_t timeout, const Variant& value);

  // Counters for tests.
  int starts = 0;
  int reads = 0;
  int writes = 0;

 private:
  enum class Mode { Up, Down, Hang };
  void BeforeCall(int16_t timeout);

  std::function<void(Millis)> consume_;
  Mode mode_ = Mode::Up;
  Millis latency_{0};
  std::optional<RuntimeError> nextError_;
  std::optional<RuntimeError> everyError_;
  Variant version_;
  Variant setTemp_;
};

// The simulated units of a module, one per unit number: the unit of a number is made when
// it is first asked for (by a control's Init or by a host), as a copy of the defaults.
// Changes made through All() reach every unit made so far and the defaults, so a fault
// set before a control's Init applies to its unit too. Loop thread only.
class TARVIK_EXPORT SimulatedUnits {
 public:
  explicit SimulatedUnits(std::function<void(Millis)> consume = {});

  // The unit of this number, made now if it was not asked for before. The reference
  // stays valid as long as these units live.
  SimulatedUnit& Unit(int16_t number) { return *Shared(number); }
  // The same unit, shared (a device object holds it).
  const std::shared_ptr<SimulatedUnit>& Shared(int16_t number);
  // The unit of this number if it was made, else null.
  SimulatedUnit* Find(int16_t number);
  // Applies `change` to every unit made so far and to the defaults of those made later.
  void All(const std::function<void(SimulatedUnit&)>& change);
  // The defaults that a unit made later starts from.
  const SimulatedUnit& Defaults() const noexcept { return defaults_; }
  // The units made so far, by number.
  const std::map<int16_t, std::shared_ptr<SimulatedUnit>>& Made() const noexcept { return units_; }

  // Who spends the time of slow or hanging calls (the loop's consume), for every unit.
  void SetConsume(std::function<void(Millis)> consume);

 private:
  SimulatedUnit defaults_;
  std::map<int16_t, std::shared_ptr<SimulatedUnit>> units_;
};

// Registers both server classes in `registry` to the simulated units: the objects a
// control creates talk to the unit of its unit number (CreationContext::unit). The
// registered factories share `units`, which so lives as long as they do.
TARVIK_EXPORT void RegisterSimulatedUnits(ClassRegistry& registry,
                                          std::shared_ptr<SimulatedUnits> units);

// Opts `module` into simulated units: makes them (their calls spend time through
// `consume`) and registers them in the module's class registry. Returns them for their
// fault controls; the module's registry keeps them alive as well.
TARVIK_EXPORT std::shared_ptr<SimulatedUnits> RegisterSimulatedUnits(
    Module& module, std::function<void(Millis)> consume = {});

}  // namespace tarvik
