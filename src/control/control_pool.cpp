#include "control/control_pool.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <new>

namespace tarvik {
namespace {

// The free places are a heap with the lowest address on top.
bool Higher(void* a, void* b) { return std::less<void*>()(b, a); }

}  // namespace

// Debug builds only (the checks walk the lists): whether `place` is the start of a place
// in one of the slabs, and whether it is on the free list.
bool ControlPool::InSlab(void* place) const noexcept {
  const std::less_equal<const void*> le;
  for (void* slab : slabs_) {
    auto* first = static_cast<const std::byte*>(slab);
    auto* p = static_cast<const std::byte*>(place);
    if (le(first, p) && !le(first + stride_ * kPerSlab, p))
      return static_cast<std::size_t>(p - first) % stride_ == 0;
  }
  return false;
}

bool ControlPool::IsFree(void* place) const noexcept {
  return std::find(free_.begin(), free_.end(), place) != free_.end();
}

ControlPool::ControlPool(std::size_t size) : stride_((size + kLine - 1) / kLine * kLine) {}

ControlPool::~ControlPool() {
  for (void* slab : slabs_) ::operator delete(slab, std::align_val_t{kLine});
}

void* ControlPool::Take() {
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
  assert(InSlab(place) && !IsFree(place));  // handed out once, until it comes back
  return place;
}

void ControlPool::Give(void* place) noexcept {
  MutexLock lock(mutex_);
  assert(InSlab(place));    // a place of this pool, not any block
  assert(!IsFree(place));   // given back once only
  // The room was reserved when the slab was made, so this never allocates.
  assert(free_.size() < free_.capacity());
  free_.push_back(place);
  std::push_heap(free_.begin(), free_.end(), Higher);
}

}  // namespace tarvik
