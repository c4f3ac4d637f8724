// The Prometheus text exposition format, as far as the panel writes it: families with
// their HELP and TYPE lines, samples with escaped labels.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tarvik::panel {

using Label = std::pair<std::string_view, std::string_view>;

// A label value as it goes between the quotes: \ " and a line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A number as the format writes it: integers exactly, reals in their shortest form,
// +Inf, -Inf, NaN.
std::string SampleValue(double value);

class Exposition {
 public:
  // Starts a family (`type`: counter, gauge, histogram); its samples follow.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::string_view value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value) {
    Sample(name, labels, std::string_view(std::to_string(value)));
  }
  void Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    Sample(name, labels, std::string_view(SampleValue(value)));
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace tarvik::panel
