// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis
// understands (thread_annotations.h): state marked TARVIK_GUARDED_BY(mutex) is checked to
// be touched only under a MutexLock of that mutex. Internal: the public headers keep
// their mutexes behind an opaque pointer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace tarvik {

class TARVIK_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() TARVIK_ACQUIRE() { mutex_.lock(); }
  void Unlock() TARVIK_RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the mutex is held where it cannot see it: in a predicate
  // that a CondVar calls under the lock. Checks nothing at run time.
  void AssertHeld() const TARVIK_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction; Unlock and Lock let go of it for a
// stretch in between (a call that must not run under it).
class TARVIK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TARVIK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() TARVIK_RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() TARVIK_RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() TARVIK_ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable over a Mutex that the caller holds. The waits let go of the mutex
// while they sleep and hold it again when they return, as std::condition_variable's do;
// a predicate runs under the mutex (it may say so with Mutex::AssertHeld).
class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  void Wait(Mutex& mutex) TARVIK_REQUIRES(mutex) {
    Adopted lock(mutex);
    cv_.wait(lock.lock);
  }
  template <class Predicate>
  void Wait(Mutex& mutex, Predicate ready) TARVIK_REQUIRES(mutex) {
    Adopted lock(mutex);
    cv_.wait(lock.lock, ready);
  }
  // Whether it woke before `deadline` (without a predicate: was notified, or woke
  // spuriously).
  template <class TimePoint>
  bool WaitUntil(Mutex& mutex, TimePoint deadline) TARVIK_REQUIRES(mutex) {
    Adopted lock(mutex);
    return cv_.wait_until(lock.lock, deadline) == std::cv_status::no_timeout;
  }
  // Whether `ready` holds at the end.
  template <class TimePoint, class Predicate>
  bool WaitUntil(Mutex& mutex, TimePoint deadline, Predicate ready) TARVIK_REQUIRES(mutex) {
    Adopted lock(mutex);
    return cv_.wait_until(lock.lock, deadline, ready);
  }
  template <class Duration, class Predicate>
  bool WaitFor(Mutex& mutex, Duration timeout, Predicate ready) TARVIK_REQUIRES(mutex) {
    Adopted lock(mutex);
    return cv_.wait_for(lock.lock, timeout, ready);
  }

  void NotifyOne() noexcept { cv_.notify_one(); }
  void NotifyAll() noexcept { cv_.notify_all(); }

 private:
  // The caller's lock, lent to std::condition_variable for the wait and handed back
  // still held.
  struct Adopted {
    explicit Adopted(Mutex& mutex) : lock(mutex.mutex_, std::adopt_lock) {}
    ~Adopted() { lock.release(); }
    std::unique_lock<std::mutex> lock;
  };
  std::condition_variable cv_;
};

}  // namespace tarvik
