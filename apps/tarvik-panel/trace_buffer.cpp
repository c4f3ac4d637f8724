/*
 * Moves the buffered bytes into a larger block, after which pointers from earlier room() or data()
 * calls dangle.
 */
#include "trace_buffer.h"

#include <algorithm>

namespace tarvik::panel {

void TraceBuffer::reserve(std::size_t n) {
  const std::size_t used = data_ ? size() : 0;
  std::size_t cap = data_ ? static_cast<std::size_t>(cap_ - data_.get()) : 0;
  if (n <= cap) return;
  // With 4096 held, asking for 4100 gives 8192.
  cap = std::max(n, cap * 2);
  std::unique_ptr<char[]> grown(new char[cap]);
  if (used) std::memcpy(grown.get(), data_.get(), used);
  data_ = std::move(grown);
  end_ = data_.get() + used;
  cap_ = data_.get() + cap;
}

}  // namespace tarvik::panel
