// The store's connection to the broker. A thread of its own runs libmosquitto's loop:
// it connects, reconnects, subscribes, and runs the callbacks, which only record what
// happened (under `mutex`) and put messages into the bounded queue. The caller's thread
// reads the state and publishes. Its parts: the session and its loop
// (broker_session.cpp), the callbacks (broker_callbacks.cpp), the publications and the
// checks of their place at the broker (publication_checks.cpp), the panel's claim on
// its units (panel_claims.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/mqtt/incoming_queue.h"
#include "components/mqtt/presence.h"
#include "components/mqtt/variable_table.h"
#include "platform/mutex.h"
#include "tarvik/mqtt/mqtt_store.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tarvik::mqtt {

enum class State {
  Down,         // not connected; reconnecting in the background
  Subscribing,  // connected, waiting for the retained values
  Claiming,     // synchronised, collecting the claims of other panels on its units
  Ready,        // serving
  Standby,      // another panel serves one of the units; this one waits for it to stop
  Refused,      // another live panel has this one's name: nothing more, ever
  Stopping,
};

// A publication of a request's round whose place at the broker is not known yet. Once
// the broker has acknowledged it, the store asks for the topic's retained value again
// and publishes a marker behind that request; when the marker comes back, the answer
// says whether the publication stands, was overtaken by a newer one of another client,
// or overwrote one that the broker had taken just before it.
struct PublicationCheck {
  uint64_t seq = 0;  // the publication's number
  int mid = -1;      // its message id
  uint64_t othersAtPublish = 0;
  uint64_t round = 0;
  bool fetching = false;
  std::string marker;
  bool answered = false;
  bool answerOwn = false;
  uint64_t answerSeq = 0;
  std::chrono::steady_clock::time_point since;  // when it went out
};

// A read request's flag reset waits for the check of the read result.
struct DeferredReset {
  uint64_t round = 0;
  enum { Waiting, Stands, Failed } result = Waiting;
  bool hasReset = false;
  std::string payload;     // the reset, once the caller has written it
  std::size_t flag = 0;    // the topic of the round's flag
  uint64_t flagCount = 0;  // others' publications on the flag when the round began
};

// What marks the store's own publications, so that their echoes are known: the store's
// client id, a blank and the publication's number.
inline constexpr const char* kOriginProperty = "tarvik-origin";

// How long a check waits for its answer before it concludes without one (a marker lost,
// an acknowledgement that never came).
inline constexpr std::chrono::seconds kCheckTimeout{5};

// A libmosquitto error code as a text for the store's errors.
std::string LibraryError(int rc);

class BrokerSession {
 public:
  using Check = PublicationCheck;
  using Property = mqtt5__property;  // libmosquitto's mosquitto_property

  // Starts connecting; `settings` (checked) and `table` outlive the session. `onServing`
  // is called on the loop thread each time the store begins to serve, after its presence
  // says so.
  BrokerSession(const MqttSettings& settings, const VariableTable& table,
                std::function<void(BrokerSession&)> onServing = {});
  // Publishes the presence "offline", waits for what is in flight, disconnects and joins
  // the loop.
  ~BrokerSession();
  BrokerSession(const BrokerSession&) = delete;
  BrokerSession& operator=(const BrokerSession&) = delete;

  // Caller's thread: returns when the store serves; otherwise throws why not (and a
  // refused store leaves the broker).
  void CheckReady() {
    const State s = state.load(std::memory_order_acquire);
    if (s == State::Ready) [[likely]]
      return;
    if (s == State::Refused) LeaveRefused();
    ThrowState();
  }
  [[noreturn]] void ThrowState() const TARVIK_EXCLUDES(mutex, logMutex);
  // A refused store must not stay connected: its will would announce "offline" for the
  // panel that serves the unit if the connection broke. A disconnection from inside a
  // callback may close the socket before DISCONNECT goes out, which makes the broker send
  // the will at once; from the caller's thread it goes out cleanly.
  void LeaveRefused() TARVIK_EXCLUDES(clientMutex);

  // Caller's thread: what becomes of a write of round `r` to `variable` of `unit` while
  // the check of the round's read result goes on. Wait: the flag's reset (`payload`)
  // goes out once the read result is known to stand (Concluded); LeaveOut: the read
  // result did not stand, the flag stays set.
  enum class RoundWrite { Publish, Wait, LeaveOut };
  RoundWrite WriteOfRound(std::size_t unit, std::size_t variable, const Round& r,
                          const std::string& payload) TARVIK_EXCLUDES(mutex);

  // Publishes and remembers the message id until its acknowledgement; a libmosquitto
  // error code. A publication on a variable topic carries the store's origin mark; with a
  // `check`, its place at the broker is checked.
  int Publish(const std::string& topic, const std::string& payload, bool retain,
              std::size_t variableTopic, std::optional<Check> check = std::nullopt,
              uint32_t expirySeconds = 0) TARVIK_EXCLUDES(mutex);

  // Constant after construction.
  const MqttSettings& settings;
  const VariableTable& table;
  const std::string source;    // the broker's address, for error sources and texts
  const std::string clientId;  // also this store's mark on its publications and presence
  std::string panelPrefix, statusTopic, syncTopic, presenceFilter;
  const std::function<void(BrokerSession&)> onServing;
  mosquitto* mosq = nullptr;
  std::thread loop;  // libmosquitto's loop: connects, reconnects, runs the callbacks
  // Held by the caller's thread around its calls of the client, and by the loop while it
  // makes the client afresh; the loop's own calls of the client, in the callbacks, go
  // without it. So `mosq` carries no TARVIK_PT_GUARDED_BY: clang could not tell the
  // callbacks' calls from the others, and this rule is kept by hand.
  Mutex clientMutex;

  IncomingQueue queue;
  std::atomic<State> state{State::Down};
  std::atomic<bool> isConnected{false};
  std::atomic<bool> quit{false};  // the loop ends
  std::atomic<int64_t> claimedAt{0};  // when this store first claimed its units

  mutable Mutex mutex;
  mutable CondVar changed;  // the state, the connection or what is in flight changed
  int32_t errorNumber TARVIK_GUARDED_BY(mutex) = err::kNotConnected;
  std::string errorText TARVIK_GUARDED_BY(mutex);
  unsigned epoch TARVIK_GUARDED_BY(mutex) = 0;
  std::string token TARVIK_GUARDED_BY(mutex);  // the marker of the current connection
  int subscribeMid TARVIK_GUARDED_BY(mutex) = -1;
  // Message id -> variable topic (or kNoTopic).
  std::map<int, std::size_t> inFlight TARVIK_GUARDED_BY(mutex);
  // Acknowledged before Publish knew the id.
  std::map<int, int> earlyAcks TARVIK_GUARDED_BY(mutex);
  PresenceMap presence TARVIK_GUARDED_BY(mutex);
  std::chrono::steady_clock::time_point settleUntil TARVIK_GUARDED_BY(mutex);
  std::chrono::steady_clock::time_point nextRenewal TARVIK_GUARDED_BY(mutex);
  // The numbers of own publications on variable topics, and of check markers.
  uint64_t publications TARVIK_GUARDED_BY(mutex) = 0;
  uint64_t markers TARVIK_GUARDED_BY(mutex) = 0;
  std::vector<std::optional<Check>> checks TARVIK_GUARDED_BY(mutex);  // per variable topic
  std::vector<std::optional<DeferredReset>> deferred TARVIK_GUARDED_BY(mutex);  // per unit

  // A lock of its own: the library logs under its own locks.
  mutable Mutex logMutex;
  // The library's last logged error, for the texts.
  std::string networkError TARVIK_GUARDED_BY(logMutex);

  // The caller's thread only.
  bool leftRefused = false;

 private:
  // Options, credentials, will and callbacks of the client; a libmosquitto error code.
  int Configure();
  // Loop thread.
  void Run();
  void OnConnect(int rc) TARVIK_EXCLUDES(mutex);
  void OnSubscribe(int mid, int count, const int* granted) TARVIK_EXCLUDES(mutex);
  void OnMessage(const mosquitto_message* msg, const Property* props) TARVIK_EXCLUDES(mutex);
  void OnDisconnect(int rc) TARVIK_EXCLUDES(mutex);
  void OnSynchronised() TARVIK_EXCLUDES(mutex);

  void SetState(State s, int32_t number, std::string text) TARVIK_REQUIRES(mutex);

  // Loop thread, publication checks: an acknowledgement came; what it means for its
  // topic's queue and its check; the marker of a check came back.
  void Acknowledged(int mid, int reason) TARVIK_EXCLUDES(mutex);
  void Settled(std::size_t variableTopic, int reason, int mid) TARVIK_EXCLUDES(mutex);
  void Concluded(std::size_t variableTopic) TARVIK_EXCLUDES(mutex);

  // The panel's claim on its units.
  Claim OwnClaim() const;
  std::string PresencePayload(bool online) const;
  // The presence is renewed at this period and lives three of them at the broker.
  std::chrono::seconds Renewal() const {
    return std::chrono::seconds(std::max(1u, settings.presenceRenewSeconds));
  }
  uint32_t LeaseSeconds() const { return 3 * static_cast<uint32_t>(Renewal().count()); }
  // Publishes the presence, online with the lease as its message expiry.
  void PublishPresence(bool online);
  // Loop thread: who serves the units, from the claims known now.
  void Decide() TARVIK_EXCLUDES(mutex);
  // Loop thread, between the library's passes: the end of the settling, renewals, leases.
  void Timers() TARVIK_EXCLUDES(mutex);
};

}  // namespace tarvik::mqtt
