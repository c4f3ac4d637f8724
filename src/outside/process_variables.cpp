#include "tarvik/process_variables.h"

#include <string>

namespace tarvik {

Variant MemoryProcessVariables::WriteValue(const std::string& name, const Variant& value) {
  values_[name] = value;
  // The control never reads the status, so there is nothing worth telling it.
  return Variant();
}

Variant MemoryProcessVariables::ReadValue(const std::string& name) {
  auto it = values_.find(name);
  return it == values_.end() ? Variant() : it->second;
}

std::string ProcessVariableName(const std::string& designation, int16_t number,
                                const std::string& suffix) {
  return "Ch1." + designation + "_T_hotmelt<.m" + designation + suffix + std::to_string(number) +
         ">";
}

}  // namespace tarvik
