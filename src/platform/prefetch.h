// Asking the processor to fetch memory ahead of its use. A hint only: it reads nothing
// the program sees, never faults (an address that is no object's is simply not fetched)
// and changes no result, so a wrong guess costs a little bandwidth and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik {

inline constexpr std::size_t kCacheLine = 64;

// The line that holds `at`, to be read, or written when `forWrite`.
inline void PrefetchLine(const void* at, bool forWrite = false) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  if (forWrite) {
    __builtin_prefetch(at, 1);
  } else {
    __builtin_prefetch(at, 0);
  }
#else
  (void)at;
  (void)forWrite;
#endif
}

// Every line that holds a byte of [begin, begin + size).
inline void PrefetchBytes(const void* begin, std::size_t size, bool forWrite = false) noexcept {
  if (size == 0) return;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) & ~(kCacheLine - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(begin) + size - 1;
  for (std::uintptr_t line = first; line <= last; line += kCacheLine)
    PrefetchLine(reinterpret_cast<const void*>(line), forWrite);
}

// The lines of the members from `first` to `last`, both included, of one object, in
// whichever order the class declares them: a reordered class then fetches the same
// range, not one that wraps round the address space.
template <class First, class Last>
inline void PrefetchMembers(const First& first, const Last& last) noexcept {
  const char* const a = reinterpret_cast<const char*>(&first);
  const char* const b = reinterpret_cast<const char*>(&last);
  const char* const begin = a < b ? a : b;
  const char* const end = a < b ? b + sizeof(Last) : a + sizeof(First);
  PrefetchBytes(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace tarvik
