#include "diagnostics/log_name.h"

#include <charconv>
#include <string>

#include "tarvik/runtime_error.h"

namespace tarvik {

namespace {

// A character that must not reach a file name: a path separator would move the log
// into another folder, a NUL would cut the name short, and a control character (C0,
// DEL, or C1 as a UTF-8 code point) would land in the name and in every listing that
// prints it. ".." on its own is harmless: without a separator it names no folder.
bool RefusedInFileName(const std::string& designation) {
  for (std::size_t i = 0; i < designation.size(); ++i) {
    const auto c = static_cast<unsigned char>(designation[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < designation.size()) {
      const auto next = static_cast<unsigned char>(designation[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

void ComposeLogFileName(std::string& out, const std::string& folder, const std::string& designation,
                        int16_t number) {
  // The designation comes from the host screen, so such a name is refused before
  // anything is written.
  if (RefusedInFileName(designation)) throw RuntimeError(err::kBadFileName);
  char digits[8];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.assign(folder).append("HotMelt_").append(designation).append("_");
  out.append(digits, static_cast<std::size_t>(end - digits)).append(".log");
}

std::string LogFileName(const std::string& folder, const std::string& designation, int16_t number) {
  std::string name;
  ComposeLogFileName(name, folder, designation, number);
  return name;
}

bool IsFreshStartText(std::string_view text) {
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
