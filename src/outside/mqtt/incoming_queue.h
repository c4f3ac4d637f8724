// Hands the messages of the store's variable topics from libmosquitto's loop thread to
// the caller's thread, in the broker's order and with bounded memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::mqtt {

// One slot per subscribed topic; a message waits in its topic's slot until the caller
// takes it, and a newer message on the same topic replaces it, so a flood costs no more
// memory than one message per topic.
//
// The store's own publications come back from the broker as well (the echo). The local
// copy already holds what the store wrote, and an echo must not put an older own value
// back over a newer one. A message from someone else that arrives while an own
// publication on its topic is still unechoed was ordered before that publication by the
// broker (it reached us before our echo), so the broker's value is ours: it is dropped.
// After the last echo, messages are taken again. Thus the copy follows the broker's order.
class IncomingQueue {
 public:
  struct Message {
    std::size_t topic;      // index of the topic
    std::string payload;    // empty for a deleted (or never published) retained value
    bool tooLarge = false;  // longer than the limit: the payload is not kept
  };

  IncomingQueue(std::size_t topics, std::size_t maxPayload);

  // Loop thread. A message on topic `topic`; `own` says whether this store published it.
  void received(std::size_t topic, std::string_view payload, bool own);
  // Loop thread, at each (re)subscription: the retained values about to arrive are the
  // truth; every topic waits as empty until its retained value (if any) replaces it,
  // and echoes of publications before the new connection are no longer expected.
  void resubscribing();

  // Caller's thread, before publishing on `topic`: the waiting message (if any) is older
  // than the publication, so it is dropped, and the echo is expected.
  void publishing(std::size_t topic);
  // Caller's thread, after a publication failed to go out.
  void unpublished(std::size_t topic);
  // Caller's thread: moves the waiting messages into `out` (cleared first), oldest slot
  // first. Cheap when nothing waits.
  void take(std::vector<Message>& out);

  std::size_t waiting() const;
  // Caller's thread: whether nothing waits (then take() would give nothing). Lock-free.
  bool idle() const noexcept { return !anyWaiting_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    unsigned unechoed = 0;  // own publications not yet echoed
    bool waiting = false;
    bool tooLarge = false;
    std::string payload;
  };
  void put(std::size_t topic, std::string_view payload);

  const std::size_t maxPayload_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;         // guarded by mutex_
  std::vector<std::size_t> order_;  // topics waiting, in arrival order; guarded by mutex_
  std::atomic<bool> anyWaiting_{false};
};

}  // namespace tarvik::mqtt
