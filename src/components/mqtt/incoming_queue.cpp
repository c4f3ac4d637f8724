/*
 * Keeps one message slot per topic and a list of the waiting topics, both under mutex_. A topic
 * stands in order_ exactly once while its slot waits, and otherwise not at all. anyWaiting_ is a
 * hint read without the lock: it may stay set with nothing to take, but a new message on a topic
 * not held, or the release of a waiting one, sets it again.
 */
#include "components/mqtt/incoming_queue.h"

#include <algorithm>

namespace tarvik::mqtt {

IncomingQueue::IncomingQueue(std::size_t topics, std::size_t maxPayload)
    : maxPayload_(maxPayload), slots_(topics), counts_(new std::atomic<uint64_t>[topics]) {
  order_.reserve(topics);
  for (std::size_t t = 0; t < topics; ++t) counts_[t].store(0, std::memory_order_relaxed);
}

void IncomingQueue::Put(std::size_t topic, std::string_view payload) {
  Slot& s = slots_[topic];
  s.tooLarge = payload.size() > maxPayload_;
  s.payload.assign(s.tooLarge ? std::string_view() : payload);
  // A replacing message keeps its topic's place: arrivals on topics 3, 5, 3 are taken as 3, 5.
  if (!s.waiting) {
    s.waiting = true;
    order_.push_back(topic);
  }
  if (!s.held) anyWaiting_.store(true, std::memory_order_release);
}

void IncomingQueue::Received(std::size_t topic, std::string_view payload, bool own) {
  MutexLock lock(mutex_);
  if (topic >= slots_.size()) return;
  Slot& s = slots_[topic];
  if (own && s.unechoed > 0) {
    // The copy holds this value already, or a newer own one.
    --s.unechoed;
    return;
  }
  if (!own) {
    counts_[topic].fetch_add(1, std::memory_order_acq_rel);
    // A message over the limit still counts, and it discards the older payload, which is no longer
    // the newest.
    s.hasOthers = payload.size() <= maxPayload_;
    s.othersPayload.assign(s.hasOthers ? payload : std::string_view());
  }
  // Someone else's, or an own one from before a reconnection: the broker's latest.
  Put(topic, payload);
}

void IncomingQueue::Retained(std::size_t topic, std::string_view payload) {
  MutexLock lock(mutex_);
  if (topic < slots_.size()) Put(topic, payload);
}

void IncomingQueue::Restore(std::size_t topic, std::string_view payload) {
  MutexLock lock(mutex_);
  if (topic < slots_.size() && !slots_[topic].waiting) Put(topic, payload);
}

void IncomingQueue::Resubscribing() {
  MutexLock lock(mutex_);
  for (std::size_t t = 0; t < slots_.size(); ++t) {
    slots_[t].unechoed = 0;
    // Cleared before Put, which raises anyWaiting_ only for topics not held.
    slots_[t].held = false;
    slots_[t].hasOthers = false;
    slots_[t].othersPayload.clear();
    Put(t, {});
  }
}

void IncomingQueue::Publishing(std::size_t topic) {
  MutexLock lock(mutex_);
  Slot& s = slots_[topic];
  // Counted before the message goes out; otherwise a fast echo would find 0 here and enter the
  // copy.
  ++s.unechoed;
  if (s.waiting) {
    s.waiting = false;
    s.payload.clear();
    order_.erase(std::find(order_.begin(), order_.end(), topic));
  }
}

void IncomingQueue::Unpublished(std::size_t topic) {
  MutexLock lock(mutex_);
  // Resubscribing may have zeroed the count since, and an unsigned 0 would wrap round.
  if (slots_[topic].unechoed > 0) --slots_[topic].unechoed;
}

void IncomingQueue::Hold(std::size_t topic, bool held) {
  MutexLock lock(mutex_);
  Slot& s = slots_[topic];
  s.held = held;
  if (!held && s.waiting) anyWaiting_.store(true, std::memory_order_release);
}

void IncomingQueue::Take(std::vector<Message>& out) {
  out.clear();
  if (!anyWaiting_.load(std::memory_order_acquire)) return;
  MutexLock lock(mutex_);
  anyWaiting_.store(false, std::memory_order_relaxed);
  // Held topics close up at the front in their old order: of 2, 5, 7 with 5 held, 5 moves to index
  // 0 and order_ shrinks to one.
  std::size_t kept = 0;
  for (std::size_t t : order_) {
    Slot& s = slots_[t];
    if (s.held) {
      order_[kept++] = t;
      continue;
    }
    out.push_back({t, std::move(s.payload), s.tooLarge});
    s.payload.clear();
    s.waiting = false;
  }
  order_.resize(kept);
}

bool IncomingQueue::NewestOfOthers(std::size_t topic, std::string& payload) const {
  MutexLock lock(mutex_);
  const Slot& s = slots_[topic];
  if (!s.hasOthers) return false;
  payload = s.othersPayload;
  return true;
}

bool IncomingQueue::Waits(std::size_t topic) const {
  MutexLock lock(mutex_);
  return slots_[topic].waiting;
}

std::size_t IncomingQueue::Waiting() const {
  MutexLock lock(mutex_);
  // Includes held topics, so it can be above 0 while Idle() is true.
  return order_.size();
}

}  // namespace tarvik::mqtt
