#include "control/control_pool.h"

#include <algorithm>
#include <functional>
#include <new>

namespace tarvik {
namespace {

// The free places are a heap with the lowest address on top.
bool Higher(void* a, void* b) { return std::less<void*>()(b, a); }

}  // namespace

ControlPool::ControlPool(std::size_t size) : stride_((size + kLine - 1) / kLine * kLine) {}

ControlPool::~ControlPool() {
  for (void* slab : slabs_) ::operator delete(slab, std::align_val_t{kLine});
}

void* ControlPool::take() {
  MutexLock lock(mutex_);
  if (free_.empty()) {
    // Room in both lists first, for every place there will be, so that a failure leaves
    // the pool as it was and give() never allocates.
    free_.reserve((slabs_.size() + 1) * kPerSlab);
    slabs_.reserve(slabs_.size() + 1);
    auto* slab = static_cast<std::byte*>(::operator new(stride_ * kPerSlab, std::align_val_t{kLine}));
    slabs_.push_back(slab);
    for (std::size_t i = 0; i < kPerSlab; ++i) {
      free_.push_back(slab + i * stride_);
      std::push_heap(free_.begin(), free_.end(), Higher);
    }
  }
  std::pop_heap(free_.begin(), free_.end(), Higher);
  void* place = free_.back();
  free_.pop_back();
  return place;
}

void ControlPool::give(void* place) noexcept {
  MutexLock lock(mutex_);
  free_.push_back(place);
  std::push_heap(free_.begin(), free_.end(), Higher);
}

}  // namespace tarvik
