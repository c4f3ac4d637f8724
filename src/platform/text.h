// Small text helpers that the library and its programs share: blanks trimmed from a
// line, and any text made safe to print on a terminal. Header-only; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik {

// `s` without the blanks (space, tab, CR, LF) at either end; a view into `s`.
inline std::string_view TrimBlanks(std::string_view s) noexcept {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The length of the well-formed UTF-8 sequence that starts at `s[i]` (i < s.size()), or
// 0 when none does: overlong forms, surrogates, code points past U+10FFFF, stray and
// cut continuation bytes.
inline std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

// `s` as a terminal or a log reader may be shown it: the control characters written as
// escapes (C0 and DEL as \x00..\x1f and \x7f, C1 as \u0080..\u009f), so that no text
// of a designation or a unit can move the cursor, retitle the terminal or end a line;
// a byte that is not part of well-formed UTF-8 as \xHH. All other text, umlauts and
// the backslash included, stays as it is.
inline std::string PrintableText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 1 && c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      const unsigned char code = static_cast<unsigned char>(s[i + 1]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    } else if (n > 1) {
      out.append(s, i, n);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      i += 1;
      continue;
    }
    i += n;
  }
  return out;
}

}  // namespace tarvik
