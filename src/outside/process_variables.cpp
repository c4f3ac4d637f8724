#include "tarvik/process_variables.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

namespace tarvik {

std::size_t MemoryProcessVariables::NameHash::operator()(std::string_view name) const {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;  // 2^64 / golden ratio
  const auto mix = [](uint64_t h, const char* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    h = (h ^ word) * kMultiplier;
    return h ^ (h >> 29);
  };
  const char* p = name.data();
  const std::size_t n = name.size();
  uint64_t h = n * kMultiplier;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) h = mix(h, p + i);
    // The last eight bytes, overlapping the words before when the size is no multiple
    // of eight: where the names of one panel differ (suffix and number).
    if (n % 8 != 0) h = mix(h, p + n - 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * kMultiplier;
  }
  // The low bits pick the bucket: fold the well-mixed high bits into them.
  return static_cast<std::size_t>(h ^ (h >> 32));
}

MemoryProcessVariables::Values::value_type* MemoryProcessVariables::Find(std::string_view name) {
  const auto it = values_.find(name);
  return it == values_.end() ? nullptr : &*it;
}

MemoryProcessVariables::Values::value_type* MemoryProcessVariables::Store(
    Values::value_type* variable, const std::string& name, const Variant& value) {
  if (variable) {
    variable->second = value;
    return variable;
  }
  ++generation_;
  return &*values_.emplace(name, value).first;
}

// The control never reads a write's status, so there is nothing worth telling it.
Variant MemoryProcessVariables::WriteValue(const std::string& name, const Variant& value) {
  Store(Find(name), name, value);
  return Variant();
}

Variant MemoryProcessVariables::ReadValue(const std::string& name) {
  const auto* variable = Find(name);
  return variable ? variable->second : Variant();
}

uint64_t StoreNumber::Next() noexcept {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

MemoryProcessVariables::Values::value_type* MemoryProcessVariables::Locate(
    const VariableName& name) {
  uintptr_t slot;
  uint64_t generation;
  if (name.Recall(number_.Value(), slot, generation) && (slot != 0 || generation == generation_)) {
    auto* const remembered = reinterpret_cast<Values::value_type*>(slot);
    // A remembered place is the variable of that name; a remembered "none" holds while
    // no variable was added.
    assert(remembered ? remembered->first == name.Str() : Find(name.Str()) == nullptr);
    return remembered;
  }
  Values::value_type* variable = Find(name.Str());
  name.Remember(number_.Value(), reinterpret_cast<uintptr_t>(variable), generation_);
  return variable;
}

Variant MemoryProcessVariables::WriteVariable(const VariableName& name, const Variant& value) {
  auto* const found = Locate(name);
  auto* const variable = Store(found, name.Str(), value);
  // locate() remembered a variable it found; a new one is remembered here.
  if (found == nullptr)
    name.Remember(number_.Value(), reinterpret_cast<uintptr_t>(variable), generation_);
  return Variant();
}

Variant MemoryProcessVariables::ReadVariable(const VariableName& name) {
  const auto* variable = Locate(name);
  return variable ? variable->second : Variant();
}

std::string ProcessVariableName(const std::string& designation, int16_t number,
                                const std::string& suffix) {
  return "Ch1." + designation + "_T_hotmelt<.m" + designation + suffix + std::to_string(number) +
         ">";
}

}  // namespace tarvik
