// The panel runtime's store of named process variables that all screens share. The
// module owns the store (made by its store factory on first use) and every control of
// the module calls it on the loop's thread.
#pragma once

#include <map>
#include <string>

#include "tarvik/export.h"
#include "tarvik/variant.h"

namespace tarvik {

// What the control passes to and relies on from the store. Failures are RuntimeError.
class TARVIK_EXPORT ProcessVariables {
 public:
  virtual ~ProcessVariables() = default;
  // Stores `value` under `name`; returns a status value that the control never reads.
  virtual Variant WriteValue(const std::string& name, const Variant& value) = 0;
  // The value stored under `name`.
  virtual Variant ReadValue(const std::string& name) = 0;
};

// The embedded default: variables in memory. A name never written reads empty.
class TARVIK_EXPORT MemoryProcessVariables : public ProcessVariables {
 public:
  Variant WriteValue(const std::string& name, const Variant& value) override;
  Variant ReadValue(const std::string& name) override;
  const std::map<std::string, Variant>& values() const noexcept { return values_; }

 private:
  std::map<std::string, Variant> values_;
};

// A store that forwards every call to another one; a test double or a trace overrides
// only the calls it changes.
class TARVIK_EXPORT ProcessVariablesWrapper : public ProcessVariables {
 public:
  explicit ProcessVariablesWrapper(ProcessVariables& target) : target_(target) {}
  Variant WriteValue(const std::string& name, const Variant& value) override {
    return target_.WriteValue(name, value);
  }
  Variant ReadValue(const std::string& name) override { return target_.ReadValue(name); }

 protected:
  ProcessVariables& target_;
};

// The name of a unit's process variable: "Ch1." & designation & "_T_hotmelt<.m" &
// designation & suffix & number & ">", e.g. Ch1.M1_T_hotmelt<.mM1_hm_zustand2>.
TARVIK_EXPORT std::string ProcessVariableName(const std::string& designation, int16_t number,
                                              const std::string& suffix);

}  // namespace tarvik
