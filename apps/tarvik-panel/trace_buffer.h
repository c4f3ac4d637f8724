// The bytes of trace lines on their way to the output. A traced day writes some 40 MB in
// pieces of a few bytes each (keys, quotes, digits), so an append here is one check of
// the room left and an inline copy, where a string's append is a call.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace tarvik::panel {

class TraceBuffer {
 public:
  TraceBuffer() { reserve(kInitial); }
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

  // Where the next `n` bytes go; write at most that many, then hand the end to setEnd.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(cap_ - end_) < n) reserve(size() + n);
    return end_;
  }
  void setEnd(char* end) noexcept { end_ = end; }

  void append(std::string_view s) {
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    end_ = p + s.size();
  }
  void append(char c) {
    char* p = room(1);
    *p = c;
    end_ = p + 1;
  }

  const char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_.get()); }
  // Drops what follows the first `n` bytes (n no more than size()).
  void truncate(std::size_t n) noexcept { end_ = data_.get() + n; }
  void clear() noexcept { end_ = data_.get(); }

 private:
  static constexpr std::size_t kInitial = 4096;

  // Grows to hold at least `n` bytes, keeping the contents; the capacity at least
  // doubles, so that a long run of lines grows it a few times only.
  void reserve(std::size_t n);

  std::unique_ptr<char[]> data_;
  char* end_ = nullptr;
  char* cap_ = nullptr;
};

}  // namespace tarvik::panel
