#include "config/toml_nesting.h"

#include <vector>

namespace tarvik::panel {
namespace {

// Skips the string whose opening quote is at text[i]; returns the index of its last
// character and counts the lines it spans. A single-line string ends at the line's end
// at the latest, so a stray quote cannot hide the lines after it.
std::size_t SkipString(std::string_view text, std::size_t i, std::size_t& line) {
  const char quote = text[i];
  const bool escapes = quote == '"';
  const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
  if (text.substr(i, 3) == triple) {
    for (std::size_t k = i + 3; k < text.size(); ++k) {
      if (text[k] == '\n') ++line;
      if (escapes && text[k] == '\\') {
        if (k + 1 < text.size() && text[k + 1] == '\n') ++line;
        ++k;
      } else if (text.substr(k, 3) == triple) {
        // Up to two more quotes belong to the text: """a""""" holds a"".
        std::size_t end = k + 3;
        while (end < text.size() && end < k + 5 && text[end] == quote) ++end;
        return end - 1;
      }
    }
    return text.size();
  }
  for (std::size_t k = i + 1; k < text.size(); ++k) {
    if (text[k] == '\n') return k - 1;
    if (text[k] == quote) return k;
    if (escapes && text[k] == '\\' && k + 1 < text.size() && text[k + 1] != '\n') ++k;
  }
  return text.size();
}

}  // namespace

std::size_t TomlNestingLine(std::string_view text, std::size_t maxDepth) {
  // An array or inline table open at the position, with the parts of the key being
  // read in an inline table.
  struct Open {
    bool table;
    std::size_t keyParts;
  };
  std::vector<Open> open;
  std::size_t openLevels = 0;    // each open one, and the key parts inside it
  std::size_t headerLevels = 0;  // of the table that the last header opened
  std::size_t headerParts = 0;
  std::size_t keyParts = 0;  // of the line's key, outside any inline table
  std::size_t dots = 0;      // in the key being read
  std::size_t line = 1;
  enum class Mode { LineStart, Header, Key, Value } mode = Mode::LineStart;
  const auto tooDeep = [&] { return headerLevels + keyParts + openLevels > maxDepth; };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (open.empty()) {
        mode = Mode::LineStart;
        keyParts = 0;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (mode == Mode::LineStart) {
        mode = Mode::Key;
        dots = 0;
      }
      i = SkipString(text, i, line);
      continue;
    }
    if (mode == Mode::LineStart) {
      if (c == '[') {
        mode = Mode::Header;
        headerParts = 1;
        if (i + 1 < text.size() && text[i + 1] == '[') ++i;
        continue;
      }
      mode = Mode::Key;
      dots = 0;
    }
    switch (mode) {
      case Mode::Header:
        if (c == '.') {
          ++headerParts;
        } else if (c == ']') {
          headerLevels = 2 * headerParts;
          if (tooDeep()) return line;
          mode = Mode::Value;  // nothing but a comment may follow
          if (i + 1 < text.size() && text[i + 1] == ']') ++i;
        }
        break;
      case Mode::Key:
        if (c == '.') {
          ++dots;
        } else if (c == '=') {
          if (open.empty()) {
            keyParts = dots + 1;
          } else {
            open.back().keyParts = dots + 1;
            openLevels += dots + 1;
          }
          if (tooDeep()) return line;
          mode = Mode::Value;
        } else if (c == '}' && !open.empty()) {  // {} holds no key
          openLevels -= 1 + open.back().keyParts;
          open.pop_back();
          mode = Mode::Value;
        }
        break;
      case Mode::Value:
        if (c == '[' || c == '{') {
          open.push_back({c == '{', 0});
          ++openLevels;
          if (tooDeep()) return line;
          if (c == '{') {
            mode = Mode::Key;
            dots = 0;
          }
        } else if ((c == ']' || c == '}') && !open.empty()) {
          openLevels -= 1 + open.back().keyParts;
          open.pop_back();
        } else if (c == ',' && !open.empty() && open.back().table) {
          openLevels -= open.back().keyParts;
          open.back().keyParts = 0;
          mode = Mode::Key;
          dots = 0;
        }
        break;
      case Mode::LineStart:
        break;
    }
  }
  return 0;
}

}  // namespace tarvik::panel
