// Hands the messages of the store's variable topics from libmosquitto's loop thread to
// the caller's thread, with bounded memory, and counts what other clients publish.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace tarvik::mqtt {

// One slot per subscribed topic; a message waits in its topic's slot until the caller
// takes it, and a newer message on the same topic replaces it, so a flood costs no more
// memory than one message per topic.
//
// The store's own publications come back from the broker as well (the echo). The local
// copy already holds what the store wrote, and an echo must not put an older own value
// back over a newer one, so echoes are skipped. Every message of another client is kept:
// which of two publishers reached the broker first cannot be told from the order in which
// their messages arrive here, so the queue never drops one as "older". Instead it counts
// them per topic, so that the store can tell whether another client published on a topic
// since a given moment, and it keeps the newest one's payload, so that the store can put
// it back when one of its own publications turns out to have overwritten it.
//
// A topic may be held: its messages then wait (the newest one) until it is released, so
// that the caller sees the values of a moment for as long as it needs them.
class IncomingQueue {
 public:
  struct Message {
    std::size_t topic;      // index of the topic
    std::string payload;    // empty for a deleted (or never published) retained value
    bool tooLarge = false;  // longer than the limit: the payload is not kept
  };

  IncomingQueue(std::size_t topics, std::size_t maxPayload);

  // Loop thread. A message on topic `topic`; `own` says whether this store published it.
  void Received(std::size_t topic, std::string_view payload, bool own);
  // Loop thread: the broker's retained value of `topic`, asked for by the store. It enters
  // the copy as the broker's latest; it is no echo and counts as no publication.
  void Retained(std::size_t topic, std::string_view payload);
  // Either thread: a value for the copy that the store knows to be the broker's, unless a
  // message that arrived since is waiting (which is newer).
  void Restore(std::size_t topic, std::string_view payload);
  // Loop thread, at each (re)subscription: the retained values about to arrive are the
  // truth; every topic waits as empty until its retained value (if any) replaces it,
  // echoes of publications before the new connection are no longer expected, and no
  // topic is held.
  void Resubscribing();

  // Caller's thread, before publishing on `topic`: the waiting message (if any) is older
  // than the publication, so it is dropped, and the echo is expected.
  void Publishing(std::size_t topic);
  // After a publication failed to go out, or the broker refused it.
  void Unpublished(std::size_t topic);
  // Caller's thread: holds or releases `topic` (see the class comment).
  void Hold(std::size_t topic, bool held);
  // Caller's thread: moves the waiting messages of topics not held into `out` (cleared
  // first), oldest slot first. Cheap when nothing waits.
  void Take(std::vector<Message>& out);

  // How many messages of other clients have arrived on `topic` so far. Lock-free.
  uint64_t Published(std::size_t topic) const noexcept {
    return counts_[topic].load(std::memory_order_acquire);
  }
  // The payload of the newest message of another client on `topic`; false when there was
  // none since the last resubscription, or it was too large to keep.
  bool NewestOfOthers(std::size_t topic, std::string& payload) const;

  // Whether a message waits on `topic` (held, or not taken yet).
  bool Waits(std::size_t topic) const;
  std::size_t Waiting() const;
  // Caller's thread: whether nothing waits (then take() would give nothing). Lock-free.
  bool Idle() const noexcept { return !anyWaiting_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    unsigned unechoed = 0;  // own publications not yet echoed
    bool waiting = false;
    bool tooLarge = false;
    bool held = false;
    bool hasOthers = false;  // othersPayload holds the newest message of another client
    std::string payload;
    std::string othersPayload;
  };
  void Put(std::size_t topic, std::string_view payload) TARVIK_REQUIRES(mutex_);

  const std::size_t maxPayload_;
  mutable Mutex mutex_;
  std::vector<Slot> slots_ TARVIK_GUARDED_BY(mutex_);
  std::vector<std::size_t> order_ TARVIK_GUARDED_BY(mutex_);  // topics waiting, by arrival
  // Per topic; written under mutex_, read without it.
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<bool> anyWaiting_{false};
};

}  // namespace tarvik::mqtt
