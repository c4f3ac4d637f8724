#include "tarvik/process_variables.h"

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
  // std::string objects lie at least 32 bytes apart; a caller's names lie side by side.
  Recent& recent =
      recent_.entries[(reinterpret_cast<std::uintptr_t>(&name) >> 5) % recent_.entries.size()];
  if (recent.caller == &name && recent.name == name &&
      (recent.variable != nullptr || recent.generation == generation_))
    return recent.variable;
  return remember(recent, name);
}

MemoryProcessVariables::Values::value_type* MemoryProcessVariables::remember(
    Recent& recent, const std::string& name) {
  const auto it = values_.find(name);
  recent.caller = &name;
  recent.name = name;  // reuses the entry's buffer once it has held a name this long
  recent.variable = it == values_.end() ? nullptr : &*it;
  recent.generation = generation_;
  return recent.variable;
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

std::string ProcessVariableName(const std::string& designation, int16_t number,
                                const std::string& suffix) {
  return "Ch1." + designation + "_T_hotmelt<.m" + designation + suffix + std::to_string(number) +
         ">";
}

}  // namespace tarvik
