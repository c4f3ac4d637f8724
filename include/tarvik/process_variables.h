// The panel runtime's store of named process variables that all screens share. The
// module owns the store (made by its store factory on first use) and every control of
// the module calls it on the loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tarvik/export.h"
#include "tarvik/variant.h"

namespace tarvik {

// A variable's name that its caller keeps from call to call (a control keeps its unit's
// four), with room for a store to remember where it found the variable, so that a call
// by it need not look the name up again. Which store wrote that memory is kept with it:
// another store, or a changed name, starts afresh. Loop's thread only, like the store.
class TARVIK_EXPORT VariableName {
 public:
  VariableName() = default;
  explicit VariableName(std::string name) : name_(std::move(name)) {}
  // A copy has the same text and so may keep what a store remembered; a name moved
  // from is left empty and forgets.
  VariableName(const VariableName& other) = default;
  VariableName& operator=(const VariableName& other) = default;
  VariableName(VariableName&& other) noexcept : name_(std::move(other.name_)) { other.Forget(); }
  VariableName& operator=(VariableName&& other) noexcept {
    name_ = std::move(other.name_);
    Forget();
    other.Forget();
    return *this;
  }

  const std::string& Str() const noexcept { return name_; }

  // For stores. `store` is the store's own number (see StoreNumber); `slot` and `stamp`
  // are the store's to choose (where the variable is, and when that was true).
  bool Recall(uint64_t store, uintptr_t& slot, uint64_t& stamp) const noexcept {
    if (store_ != store) return false;
    slot = slot_;
    stamp = stamp_;
    return true;
  }
  void Remember(uint64_t store, uintptr_t slot, uint64_t stamp) const noexcept {
    store_ = store;
    slot_ = slot;
    stamp_ = stamp;
  }

  // A hint for a caller that will soon read or write by this name: asks the processor
  // to fetch what the store remembered, whose first bytes the in-memory store's slot
  // points to (the variable). Only a hint: it reads nothing, never faults, and so costs
  // nothing more for a store whose slot is no address.
  void WarmRemembered() const noexcept {
#if defined(__GNUC__) || defined(__clang__)
    if (store_ == 0) return;
    __builtin_prefetch(reinterpret_cast<const void*>(slot_));
    __builtin_prefetch(reinterpret_cast<const void*>(slot_ + 63));
#endif
  }

 private:
  void Forget() const noexcept { store_ = 0; }

  std::string name_;
  mutable uint64_t store_ = 0;  // 0: nothing remembered
  mutable uintptr_t slot_ = 0;
  mutable uint64_t stamp_ = 0;
};

// A store's number in the names it remembers in: never 0, unique per store in the
// process, and new for a copy and for both sides of a move (whose table no longer holds
// what was remembered). A member of the store.
class TARVIK_EXPORT StoreNumber {
 public:
  StoreNumber() noexcept : value_(Next()) {}
  StoreNumber(const StoreNumber&) noexcept : value_(Next()) {}
  StoreNumber(StoreNumber&& other) noexcept : value_(Next()) { other.value_ = Next(); }
  StoreNumber& operator=(const StoreNumber&) noexcept {
    value_ = Next();
    return *this;
  }
  StoreNumber& operator=(StoreNumber&& other) noexcept {
    value_ = Next();
    other.value_ = Next();
    return *this;
  }
  uint64_t Value() const noexcept { return value_; }

 private:
  static uint64_t Next() noexcept;
  uint64_t value_;
};

// What the control passes to and relies on from the store. Failures are RuntimeError.
// A store may know only some names and refuse every other one, in reads and writes
// alike, with a RuntimeError of its own (the control reports it as any failure of the
// store): the MQTT store knows only the four variables (kUnitVariableSuffixes below:
// _hm_zustand, _hm_send, _hm_read, _hm_settemp) of the units it was configured with and
// refuses any other name with mqtt::err::kUnknownVariable. The in-memory store refuses
// none. A store that remembers places in a VariableName gives back, by a remembered
// place, the variable of that name.
class TARVIK_EXPORT ProcessVariables {
 public:
  virtual ~ProcessVariables() = default;
  // Stores `value` under `name`; returns a status value that the control never reads.
  virtual Variant WriteValue(const std::string& name, const Variant& value) = 0;
  // The value stored under `name`.
  virtual Variant ReadValue(const std::string& name) = 0;

  // The same two by a name the caller keeps, which is how the control calls the store.
  // By default they are the calls by the name's text, so a store or a wrapper of one's
  // own needs only those; a store may override them to use what it remembered in `name`.
  virtual Variant WriteVariable(const VariableName& name, const Variant& value) {
    return WriteValue(name.Str(), value);
  }
  virtual Variant ReadVariable(const VariableName& name) { return ReadValue(name.Str()); }
};

// The embedded default: variables in memory. A name never written reads empty. Names
// are hashed: the names of one panel share long prefixes ("Ch1.M1_T_hotmelt<.mM1_hm_"),
// which an ordered map would compare again at every step of every lookup. The control
// calls by kept names, in which the store remembers where the variable is, so its steady
// reads neither hash nor compare a name. One thread at a time (the loop's): a read by a
// kept name writes what the store remembers into it.
class TARVIK_EXPORT MemoryProcessVariables : public ProcessVariables {
 public:
  // Hashes a name given as std::string or std::string_view alike, so that a lookup by
  // a view makes no string. Eight bytes a step: the names are a few dozen characters.
  // Not declared noexcept on purpose: the standard library then keeps each name's hash
  // beside it instead of hashing the names it passes again.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const;
  };
  using Values = std::unordered_map<std::string, Variant, NameHash, std::equal_to<>>;

  Variant WriteValue(const std::string& name, const Variant& value) override;
  Variant ReadValue(const std::string& name) override;
  // By a kept name: where the variable is, or that there is none, is remembered in the
  // name. Variables are never erased, so a found one stays valid; "none" holds until the
  // next new variable.
  Variant WriteVariable(const VariableName& name, const Variant& value) override;
  Variant ReadVariable(const VariableName& name) override;
  const Values& GetValues() const noexcept { return values_; }

 private:
  // The variable called `name`, or nullptr.
  Values::value_type* Find(std::string_view name);
  // The variable of a kept name, or nullptr; remembered in the name, with the
  // generation for "none".
  Values::value_type* Locate(const VariableName& name);
  // Stores `value` in `variable`, or under `name` as a new variable when it is null.
  Values::value_type* Store(Values::value_type* variable, const std::string& name,
                            const Variant& value);

  Values values_;
  uint64_t generation_ = 1;  // grows with every new variable
  StoreNumber number_;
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

// Whether a request flag's value asks for a request: it is numerically equal to true,
// -1. A number, or empty (which is 0), is tested directly, since this is the test of every
// tick; texts, null and arrays take the platform's comparison with its rules and errors.
inline bool AsksForRequest(const Variant& value) {
  return value.IsEmpty() || value.IsNumeric()
             ? value.ToDouble() == -1.0
             : IsTrue(CompareEqual(value, Variant::Boolean(true)));
}

// The suffixes of a unit's four variables: its state, the two request flags, the set
// temperatures.
inline constexpr const char* kUnitVariableSuffixes[] = {"_hm_zustand", "_hm_send", "_hm_read",
                                                        "_hm_settemp"};

}  // namespace tarvik
