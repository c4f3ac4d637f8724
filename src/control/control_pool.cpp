#include "control/control_pool.h"

#include <algorithm>
#include <functional>
#include <new>

#if defined(TARVIK_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define TARVIK_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TARVIK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TARVIK_POISON(p, n) ((void)(p), (void)(n))
#define TARVIK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tarvik {
namespace {

// The free places are a heap with the lowest address on top.
bool Higher(void* a, void* b) { return std::less<void*>()(b, a); }

}  // namespace

ControlPool::ControlPool(std::size_t size)
    : size_(size), stride_((size + kLine - 1) / kLine * kLine) {}

ControlPool::~ControlPool() {
  for (void* slab : slabs_) {
    TARVIK_UNPOISON(slab, stride_ * kPerSlab);
    ::operator delete(slab, std::align_val_t{kLine});
  }
}

void* ControlPool::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) {
    // Room in both lists first, for every place there will be, so that a failure leaves
    // the pool as it was and give() never allocates.
    free_.reserve((slabs_.size() + 1) * kPerSlab);
    slabs_.reserve(slabs_.size() + 1);
    auto* slab = static_cast<std::byte*>(::operator new(stride_ * kPerSlab, std::align_val_t{kLine}));
    TARVIK_POISON(slab, stride_ * kPerSlab);
    slabs_.push_back(slab);
    for (std::size_t i = 0; i < kPerSlab; ++i) {
      free_.push_back(slab + i * stride_);
      std::push_heap(free_.begin(), free_.end(), Higher);
    }
  }
  std::pop_heap(free_.begin(), free_.end(), Higher);
  void* place = free_.back();
  free_.pop_back();
  TARVIK_UNPOISON(place, size_);
  return place;
}

void ControlPool::give(void* place) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  TARVIK_POISON(place, stride_);
  free_.push_back(place);
  std::push_heap(free_.begin(), free_.end(), Higher);
}

}  // namespace tarvik
