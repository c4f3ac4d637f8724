// The panel runtime's store of named process variables that all screens share. The
// module owns the store (made by its store factory on first use) and every control of
// the module calls it on the loop's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// The embedded default: variables in memory. A name never written reads empty. Names
// are hashed: the names of one panel share long prefixes ("Ch1.M1_T_hotmelt<.mM1_hm_"),
// which an ordered map would compare again at every step of every lookup. One thread at
// a time (the loop's): a read, too, changes what the store remembers of recent names.
class TARVIK_EXPORT MemoryProcessVariables : public ProcessVariables {
 public:
  // Hashes a name given as std::string or std::string_view alike, so that a lookup by
  // a view makes no string. Eight bytes a step: the names are a few dozen characters and
  // are hashed at every read. Not declared noexcept on purpose: the standard library then
  // keeps each name's hash beside it instead of hashing the names it passes again.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const;
  };
  using Values = std::unordered_map<std::string, Variant, NameHash, std::equal_to<>>;

  Variant WriteValue(const std::string& name, const Variant& value) override;
  Variant ReadValue(const std::string& name) override;
  const Values& values() const noexcept { return values_; }

 private:
  struct Recent;
  // The variable called `name`, or nullptr.
  Values::value_type* find(const std::string& name);
  // Looks `name` up in the table and keeps the answer in `recent`. Kept out of find(),
  // which then stays small enough for the common case to cost little.
  [[gnu::noinline]] Values::value_type* remember(Recent& recent, const std::string& name);

  Values values_;
  // A control passes the same name strings at every tick (composed once, kept by the
  // control), so the store remembers, by the address of the caller's string, what it
  // found for that name last: the variable, or that there was none. The name is kept
  // too and compared in full before the memory is trusted. Variables are never erased,
  // so a found one stays valid; "none" holds only until the next new variable.
  struct Recent {
    const std::string* caller = nullptr;
    std::string name;
    Values::value_type* variable = nullptr;  // nullptr: no such variable
    uint64_t generation = 0;                 // of `none`
  };
  // What the store remembers points into its own table: a copy or a move starts afresh,
  // and a store moved from forgets too.
  struct RecentNames {
    std::array<Recent, 64> entries{};
    RecentNames() = default;
    RecentNames(const RecentNames&) {}
    RecentNames(RecentNames&& other) noexcept { other.forget(); }
    RecentNames& operator=(const RecentNames&) {
      forget();
      return *this;
    }
    RecentNames& operator=(RecentNames&& other) noexcept {
      forget();
      other.forget();
      return *this;
    }
    void forget() noexcept {
      for (Recent& r : entries) r.caller = nullptr;
    }
  };
  RecentNames recent_;
  uint64_t generation_ = 1;  // grows with every new variable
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

// The suffixes of a unit's four variables: its state, the two request flags, the set
// temperatures.
inline constexpr const char* kUnitVariableSuffixes[] = {"_hm_zustand", "_hm_send", "_hm_read",
                                                        "_hm_settemp"};

}  // namespace tarvik
