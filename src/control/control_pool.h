// Where the controls of a process live: side by side, in the order they were made.
// A panel's controls tick one after the other, in the order they were started, and each
// tick reads the same few places of its control; with the controls a fixed stride apart
// the processor sees that pattern and fetches the next control ahead, where scattered
// heap blocks (a control's own allocations lie between two controls) would each miss
// the cache on a large panel. Any thread; the places of controls that went are reused,
// and the memory stays with the pool.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_ADDRESS_SANITIZER 1
#endif
#endif

namespace tarvik {

// Under the address sanitizer controls are allocated one by one instead, so that one
// that leaks is reported and one used after it went is found even once another control
// has its place (the pool's places go back to work at once and live for the process).
#if defined(TARVIK_ADDRESS_SANITIZER)
inline constexpr bool kControlsInPool = false;
#else
inline constexpr bool kControlsInPool = true;
#endif

class ControlPool {
 public:
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kPerSlab = 64;

  // Places of `size` bytes, each on a cache line of its own.
  explicit ControlPool(std::size_t size);
  ControlPool(const ControlPool&) = delete;
  ControlPool& operator=(const ControlPool&) = delete;
  ~ControlPool();

  // A place for one control, the lowest that is free, so that controls made one after
  // the other lie in that order, also where others went before; std::bad_alloc when
  // none can be had.
  void* Take();
  // A place that take() gave, back for the next control.
  void Give(void* place) noexcept;

  std::size_t Stride() const noexcept { return stride_; }

 private:
  // Debug checks of the lists, with the lock held.
  bool InSlab(void* place) const noexcept TARVIK_REQUIRES(mutex_);
  bool IsFree(void* place) const noexcept TARVIK_REQUIRES(mutex_);
  const std::size_t stride_;
  Mutex mutex_;
  std::vector<void*> free_ TARVIK_GUARDED_BY(mutex_);  // a heap, the lowest place on top
  std::vector<void*> slabs_ TARVIK_GUARDED_BY(mutex_);
};

}  // namespace tarvik
