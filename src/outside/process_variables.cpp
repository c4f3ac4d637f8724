#include "tarvik/process_variables.h"

#include <atomic>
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

MemoryProcessVariables::Values::value_type* MemoryProcessVariables::find(const std::string& name) {
  if (recent_.resting != 0) {
    --recent_.resting;
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : &*it;
  }
  ++recent_.lookups;
  // std::string objects lie at least 32 bytes apart; a caller's names lie side by side.
  Recent* set =
      &recent_.entries[2 * ((reinterpret_cast<std::uintptr_t>(&name) >> 5) % RecentNames::kSets)];
  const auto holds = [&](const Recent& r) {
    return r.caller == &name && r.holds(name) &&
           (r.variable != nullptr || r.generation == generation_);
  };
  if (holds(set[0])) return set[0].variable;
  if (holds(set[1])) {
    std::swap(set[0], set[1]);
    return set[0].variable;
  }
  return remember(set, name);
}

MemoryProcessVariables::Values::value_type* MemoryProcessVariables::remember(
    Recent* set, const std::string& name) {
  RecentNames& memory = recent_;
  if (set[1].caller != nullptr && set[1].caller != &name && set[0].caller != &name)
    ++memory.evictions;
  if (memory.lookups >= RecentNames::kWindow) {
    if (memory.evictions * 4 > memory.lookups) memory.resting = RecentNames::kRest;
    memory.lookups = memory.evictions = 0;
  }
  const auto it = values_.find(name);
  Values::value_type* variable = it == values_.end() ? nullptr : &*it;
  if (name.size() > Recent::kLongestName) return variable;
  // The entry used longer ago goes, unless it is this caller's.
  if (set[0].caller != &name) std::swap(set[0], set[1]);
  Recent& recent = set[0];
  recent.caller = &name;
  recent.size = static_cast<uint32_t>(name.size());
  std::memcpy(recent.name, name.data(), name.size());
  recent.variable = variable;
  recent.generation = generation_;
  return variable;
}

Variant MemoryProcessVariables::WriteValue(const std::string& name, const Variant& value) {
  if (auto* variable = find(name)) {
    variable->second = value;
  } else {
    values_.emplace(name, value);
    ++generation_;
  }
  // The control never reads the status, so there is nothing worth telling it.
  return Variant();
}

Variant MemoryProcessVariables::ReadValue(const std::string& name) {
  const auto* variable = find(name);
  return variable ? variable->second : Variant();
}

uint64_t StoreNumber::Next() noexcept {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

MemoryProcessVariables::Values::value_type* MemoryProcessVariables::locate(
    const VariableName& name) {
  uintptr_t slot;
  uint64_t generation;
  if (name.recall(number_.value(), slot, generation) && (slot != 0 || generation == generation_))
    return reinterpret_cast<Values::value_type*>(slot);
  const auto it = values_.find(name.str());
  Values::value_type* variable = it == values_.end() ? nullptr : &*it;
  name.remember(number_.value(), reinterpret_cast<uintptr_t>(variable), generation_);
  return variable;
}

Variant MemoryProcessVariables::WriteVariable(const VariableName& name, const Variant& value) {
  if (auto* variable = locate(name)) {
    variable->second = value;
  } else {
    auto* added = &*values_.emplace(name.str(), value).first;
    ++generation_;
    name.remember(number_.value(), reinterpret_cast<uintptr_t>(added), generation_);
  }
  return Variant();
}

Variant MemoryProcessVariables::ReadVariable(const VariableName& name) {
  const auto* variable = locate(name);
  return variable ? variable->second : Variant();
}

std::string ProcessVariableName(const std::string& designation, int16_t number,
                                const std::string& suffix) {
  return "Ch1." + designation + "_T_hotmelt<.m" + designation + suffix + std::to_string(number) +
         ">";
}

}  // namespace tarvik
