// The unit numbers of --units: single numbers and ranges, "1-1000" or "1,3,10-20".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvik::panel {

// The numbers in the order given, each range from its first to its last number. Throws
// CommandError, saying which part is wrong, for an empty part, a part that is not a
// number or a range of two, a range that runs backwards, a number outside 0..32767, and
// a number given twice.
std::vector<int16_t> ParseUnitRanges(std::string_view text);

}  // namespace tarvik::panel
