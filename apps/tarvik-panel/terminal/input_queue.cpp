#include "terminal/input_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvik::panel {

InputQueue::InputQueue() {
  if (::pipe(room_) != 0)
    throw std::system_error(errno, std::generic_category(), "the pipe of the input queue");
  for (int fd : room_) ::fcntl(fd, F_SETFL, O_NONBLOCK);
}

InputQueue::~InputQueue() {
  for (int fd : room_) ::close(fd);
}

bool InputQueue::Push(std::string line) { return Add(Item{false, std::move(line)}); }

bool InputQueue::PushEnd() { return Add(Item{true, {}}); }

bool InputQueue::Add(Item item) {
  MutexLock lock(mutex_);
  const bool wasEmpty = items_.empty();
  bytes_ += item.line.size();
  items_.push_back(std::move(item));
  return wasEmpty;
}

bool InputQueue::Full() const {
  MutexLock lock(mutex_);
  return IsFull();
}

bool InputQueue::IsFull() const noexcept {
  return items_.size() >= kMaxLines || bytes_ >= kMaxBytes;
}

void InputQueue::ClearRoom() {
  char buf[64];
  while (::read(room_[0], buf, sizeof buf) > 0) {
  }
}

std::optional<InputQueue::Item> InputQueue::Pop() {
  MutexLock lock(mutex_);
  if (items_.empty()) return std::nullopt;
  const bool wasFull = IsFull();
  Item item = std::move(items_.front());
  items_.pop_front();
  bytes_ -= item.line.size();
  // The input thread stopped reading when it saw the queue full; it must hear of the
  // room. A full pipe already holds a wake-up, so a failed write loses nothing.
  if (wasFull && !IsFull()) {
    const char c = 'r';
    [[maybe_unused]] ssize_t n = ::write(room_[1], &c, 1);
  }
  return item;
}

}  // namespace tarvik::panel
