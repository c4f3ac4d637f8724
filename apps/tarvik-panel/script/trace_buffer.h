// The bytes of trace lines on their way to the output. A traced day writes some 40 MB in
// pieces of a few bytes each (keys, quotes, digits, names), so an append here is one
// check of the room left and a copy, always inlined: where the length is known (a key,
// a quote, the trace's own words) the copy is a few moves, where a string's append would
// be a call.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::panel {

class TraceBuffer {
 public:
  TraceBuffer() { Reserve(kInitial); }
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

  // Where the next `n` bytes go; write at most that many, then hand the end to SetEnd.
  [[gnu::always_inline]] char* Room(std::size_t n) {
    if (static_cast<std::size_t>(cap_ - end_) < n) Reserve(size() + n);
    return end_;
  }
  void SetEnd(char* end) noexcept { end_ = end; }

  [[gnu::always_inline]] TraceBuffer& operator+=(std::string_view s) {
    char* p = Room(s.size());
    std::memcpy(p, s.data(), s.size());
    end_ = p + s.size();
    return *this;
  }
  [[gnu::always_inline]] TraceBuffer& operator+=(char c) {
    char* p = Room(1);
    *p = c;
    end_ = p + 1;
    return *this;
  }
  // The decimal digits of `v`, with its sign.
  [[gnu::always_inline]] void AppendInteger(std::int64_t v) {
    char* p = Room(20);  // the digits of any int64_t, with its sign
    end_ = std::to_chars(p, p + 20, v).ptr;
  }

  const char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_.get()); }
  // Drops what follows the first `n` bytes (n no more than size()).
  void Truncate(std::size_t n) noexcept { end_ = data_.get() + n; }
  // Drops the first `n` bytes (n no more than size()), moving the rest to the front.
  void DropFront(std::size_t n) noexcept {
    const std::size_t rest = size() - n;
    if (rest) std::memmove(data_.get(), data_.get() + n, rest);
    end_ = data_.get() + rest;
  }

 private:
  static constexpr std::size_t kInitial = 4096;

  // Grows to hold at least `n` bytes, keeping the contents; the capacity at least
  // doubles, so that a long run of lines grows it a few times only.
  void Reserve(std::size_t n);

  std::unique_ptr<char[]> data_;
  char* end_ = nullptr;
  char* cap_ = nullptr;
};

// `value` as a JSON string, quotes included: UTF-8 kept, the quote, the backslash and
// control characters escaped; a text that is not well-formed UTF-8 has its bad
// sequences replaced by U+FFFD.
void AppendJsonString(TraceBuffer& out, std::string_view value);

namespace detail {

// Whether all eight bytes of `w` are plain, tested on the word at once: names and values
// of the trace are mostly plain ASCII of some 30 bytes, a handful of words.
constexpr bool PlainWord(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  // A byte's high bit is left set where the byte is zero (exact for whether any is).
  const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;  // a byte below 0x20
  return ((w & kHighs) | control | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\'))) == 0;
}

}  // namespace detail

// Whether every byte of `value` stands for itself inside a JSON string (printable ASCII
// but the quote and the backslash). Without a loop over single bytes: the last block
// overlaps the one before it, and a text shorter than a word is read as two overlapping
// halves (or its first, middle and last byte), padded with plain bytes.
inline bool AllPlain(std::string_view value) noexcept {
  const char* p = value.data();
  const std::size_t n = value.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const auto blockPlain = [](const char* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      // Compared as signed bytes, those from 0x80 up are below 0x20 too.
      const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      return _mm_movemask_epi8(bad) == 0;
    };
    for (std::size_t i = 0; i + 16 < n; i += 16)
      if (!blockPlain(p + i)) return false;
    return blockPlain(p + n - 16);
  }
#endif
  std::uint64_t w;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (!detail::PlainWord(w)) return false;
    }
    std::memcpy(&w, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    w = head | std::uint64_t{tail} << 32;
  } else {
    w = 0x2020202020202020ULL;
    if (n) {
      const auto byte = [p](std::size_t k) {
        return std::uint64_t{static_cast<unsigned char>(p[k])};
      };
      w = (w & ~0xFFFFFFULL) | byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
    }
  }
  return detail::PlainWord(w);
}

}  // namespace tarvik::panel
