// The lines of standard input on their way from the input thread to the loop thread.
//
// The queue is bounded: once it holds kMaxLines lines or kMaxBytes bytes it counts as
// full, and the input thread reads no more of standard input until the loop has taken
// some (the producer then waits in the pipe, not in our memory). One read of the input
// may overshoot the bound by its own lines, which a read's size bounds in turn.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace tarvik::panel {

class InputQueue {
 public:
  static constexpr std::size_t kMaxLines = 1024;
  static constexpr std::size_t kMaxBytes = 1 << 20;

  // A line, or the end of the input.
  struct Item {
    bool end = false;
    std::string line;
  };

  // Any thread. The pipe's read end becomes readable when a full queue gets room;
  // std::system_error when the system gives no pipe.
  InputQueue();
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // The input thread. Each returns whether the queue was empty before, so that the
  // loop must be told that there is something to take.
  bool Push(std::string line);
  bool PushEnd();
  bool Full() const;
  // The fd to poll for room; read what it holds once woken.
  int RoomFd() const noexcept { return room_[0]; }
  void ClearRoom();

  // The loop thread: the oldest item, or nothing when the queue is empty.
  std::optional<Item> Pop();

 private:
  bool Add(Item item);
  bool IsFull() const noexcept TARVIK_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::deque<Item> items_ TARVIK_GUARDED_BY(mutex_);
  std::size_t bytes_ TARVIK_GUARDED_BY(mutex_) = 0;
  int room_[2] = {-1, -1};
};

}  // namespace tarvik::panel
