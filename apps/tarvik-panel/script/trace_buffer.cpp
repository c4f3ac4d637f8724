#include "script/trace_buffer.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/text.h"

namespace tarvik::panel {

void TraceBuffer::Reserve(std::size_t n) {
  const std::size_t used = data_ ? size() : 0;
  std::size_t cap = data_ ? static_cast<std::size_t>(cap_ - data_.get()) : 0;
  if (n <= cap) return;
  cap = std::max(n, cap * 2);
  std::unique_ptr<char[]> grown(new char[cap]);
  if (used) std::memcpy(grown.get(), data_.get(), used);
  data_ = std::move(grown);
  end_ = data_.get() + used;
  cap_ = data_.get() + cap;
}

namespace {

// The bytes that stand for themselves in a JSON string: printable ASCII but the quote
// and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Where the first byte of `value` at or after `i` that is not plain lies (its size if none).
std::size_t PlainUntil(std::string_view value, std::size_t i) {
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, value.data() + i, 8);
    if (!detail::PlainWord(w)) break;
  }
  while (i < value.size() && kPlain[static_cast<unsigned char>(value[i])]) ++i;
  return i;
}

// `value` as a JSON string whose first byte to escape is at `first`.
void AppendEscaped(TraceBuffer& out, std::string_view value, std::size_t first) {
  const std::size_t start = out.size();
  out += '"';
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t run = i < first ? first : PlainUntil(value, i);
    out += value.substr(i, run - i);
    i = run;
    if (i == value.size()) break;
    const char c = value[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t n = Utf8SequenceLength(value, i);
      if (n == 0) {
        out.Truncate(start);
        out += nlohmann::json(std::string(value))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
      out += value.substr(i, n);
      i += n;
      continue;
    }
    // The escapes that have a letter of their own, else \u00XX.
    static constexpr std::pair<char, char> kLetters[] = {
        {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
    const auto* letter = std::find_if(std::begin(kLetters), std::end(kLetters),
                                      [c](const auto& l) { return l.first == c; });
    out += '\\';
    if (letter != std::end(kLetters)) {
      out += letter->second;
    } else {
      out += "u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

}  // namespace

void AppendJsonString(TraceBuffer& out, std::string_view value) {
  if (!AllPlain(value)) return AppendEscaped(out, value, PlainUntil(value, 0));
  char* p = out.Room(value.size() + 2);
  *p++ = '"';
  std::memcpy(p, value.data(), value.size());
  p += value.size();
  *p++ = '"';
  out.SetEnd(p);
}

}  // namespace tarvik::panel
