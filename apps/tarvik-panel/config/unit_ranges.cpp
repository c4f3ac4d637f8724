/*
 * Parses a unit list in one pass, cutting at commas and then at dashes, so that "3,10-12" gives 3,
 * 10, 11, 12.
 */
#include "config/unit_ranges.h"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "script/script.h"

namespace tarvik::panel {
namespace {

constexpr int kMaxUnit = std::numeric_limits<int16_t>::max();

int UnitNumber(std::string_view word, std::string_view part) {
  int v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // from_chars accepts a leading minus, so without the sign test "1--5" would read its end as -5.
  if (word.empty() || ec == std::errc::invalid_argument || end != word.data() + word.size() ||
      word.front() == '-' || word.front() == '+')
    throw CommandError("'" + std::string(part) +
                       "' is neither a unit number nor a range such as 1-10");
  // On overflow from_chars leaves v at 0, so ec has to be tested as well as the limit.
  if (ec == std::errc::result_out_of_range || v > kMaxUnit)
    throw CommandError("unit " + std::string(word) + " is out of range (0.." +
                       std::to_string(kMaxUnit) + ")");
  return v;
}

}  // namespace

std::vector<int16_t> ParseUnitRanges(std::string_view text) {
  std::vector<int16_t> units;
  std::vector<bool> seen(kMaxUnit + 1, false);
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(start, comma - start);
    if (part.empty()) throw CommandError("an empty unit number in '" + std::string(text) + "'");
    const std::size_t dash = part.find('-');
    const int first = UnitNumber(part.substr(0, dash), part);
    // Only the first dash splits: "1-2-3" leaves "2-3" as the end, which UnitNumber refuses.
    const int last =
        dash == std::string_view::npos ? first : UnitNumber(part.substr(dash + 1), part);
    if (last < first)
      throw CommandError("the range " + std::string(part) + " runs backwards (write " +
                         std::to_string(last) + "-" + std::to_string(first) + ")");
    // An int counter can step past 32767 and end the loop.
    for (int u = first; u <= last; ++u) {
      if (seen[u]) throw CommandError("unit " + std::to_string(u) + " is given twice");
      seen[u] = true;
      units.push_back(static_cast<int16_t>(u));
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma start equals the text's length, so the next part is empty and
    // refused.
    start = comma + 1;
  }
  return units;
}

}  // namespace tarvik::panel
