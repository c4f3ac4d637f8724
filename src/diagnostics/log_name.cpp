#include "diagnostics/log_name.h"

#include <string>

#include "tarvik/runtime_error.h"

namespace tarvik {

std::string LogFileName(const std::string& folder, const std::string& designation, int16_t number) {
  // The designation comes from the host screen; it must not move the log into another
  // folder or cut the name short, so such a name is refused before anything is written.
  if (designation.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      designation.find("..") != std::string::npos) {
    throw RuntimeError(err::kBadFileName);
  }
  return folder + "HotMelt_" + designation + "_" + std::to_string(number) + ".log";
}

bool IsFreshStartText(const std::string& text) {
  if (text.size() != 3) return false;
  static constexpr char kWord[] = "NEU";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kWord[i]) return false;
  }
  return true;
}

}  // namespace tarvik
