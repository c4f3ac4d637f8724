// The store's connection lives on a thread of its own that runs libmosquitto's loop; the
// callbacks only record what happened (under `mutex`) and put messages into the bounded
// queue. The caller's thread reads the state, drains the queue into its local copy and
// publishes.
#include "tarvik/mqtt/mqtt_store.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>

#include "components/mqtt/incoming_queue.h"
#include "components/mqtt/presence.h"

namespace tarvik::mqtt {
namespace {

// What marks the store's own publications, so that their echoes are known: the store's
// client id, a blank and the publication's number.
constexpr const char* kOriginProperty = "tarvik-origin";
constexpr std::size_t kNoTopic = static_cast<std::size_t>(-1);

// The places of a unit's variables among its topics (kUnitVariableSuffixes' order).
constexpr std::size_t kState = 0, kSend = 1, kRead = 2, kSetTemp = 3;
constexpr std::size_t kPerUnit = std::size(kUnitVariableSuffixes);

bool IsFlag(std::size_t topic) {
  const std::size_t kind = topic % kPerUnit;
  return kind == kSend || kind == kRead;
}

// Whether a flag's value asks for a request; one that cannot be tested does not (the
// control reports that when it reads the flag).
bool IsRequest(const Variant& value) {
  try {
    return AsksForRequest(value);
  } catch (const RuntimeError&) {
    return false;
  }
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "panel";
  return buf;
}

std::string LibraryError(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  // Codes that this libmosquitto has no text for.
  if (rc == MOSQ_ERR_KEEPALIVE) return "no sign of the broker within the keep-alive";
  if (rc == MOSQ_ERR_TIMEOUT) return "timed out";
  const std::string text = mosquitto_strerror(rc);
  if (text == "Unknown error.") return "libmosquitto error " + std::to_string(rc);
  return text;
}

enum class State {
  Down,         // not connected; reconnecting in the background
  Subscribing,  // connected, waiting for the retained values
  Claiming,     // synchronised, collecting the claims of other panels on its units
  Ready,        // serving
  Standby,      // another panel serves one of the units; this one waits for it to stop
  Refused,      // another live panel has this one's name: nothing more, ever
  Stopping,
};

int64_t WallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A publication of a request's round whose place at the broker is not known yet. Once
// the broker has acknowledged it, the store asks for the topic's retained value again
// and publishes a marker behind that request; when the marker comes back, the answer
// says whether the publication stands, was overtaken by a newer one of another client,
// or overwrote one that the broker had taken just before it. (At namespace scope: a
// nested class with member initialisers is not complete for std::optional's default
// argument in its enclosing class.)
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

// How long a check waits for its answer before it concludes without one (a marker lost,
// an acknowledgement that never came).
constexpr std::chrono::seconds kCheckTimeout{5};

}  // namespace

struct MqttStore::Impl {
  explicit Impl(MqttSettings s);
  ~Impl();

  [[noreturn]] void throwState() const;
  void checkReady() {
    const State s = state.load(std::memory_order_acquire);
    if (s == State::Ready) [[likely]]
      return;
    if (s == State::Refused) leaveRefused();
    throwState();
  }
  // A refused store must not stay connected: its will would announce "offline" for the
  // panel that serves the unit if the connection broke. A disconnection from inside a
  // callback may close the socket before DISCONNECT goes out, which makes the broker send
  // the will at once; from the caller's thread it goes out cleanly.
  void leaveRefused() {
    if (leftRefused) return;
    leftRefused = true;
    std::lock_guard client(clientMutex);
    mosquitto_disconnect(mosq);
  }
  void drain();
  std::size_t variable(const std::string& name) const;

  using Check = PublicationCheck;
  // Publishes and remembers the message id until its acknowledgement; a libmosquitto
  // error code. A publication on a variable topic carries the store's origin mark; with a
  // `check`, its place at the broker is checked.
  int publish(const std::string& topic, const std::string& payload, bool retain,
              std::size_t variableTopic, std::optional<Check> check = std::nullopt,
              uint32_t expirySeconds = 0);
  void acknowledged(int mid, int reason);
  // What a publication's acknowledgement with `reason` means for its topic's queue and
  // its check.
  void settled(std::size_t variableTopic, int reason, int mid);
  // Loop thread: the marker of a check came back.
  void concluded(std::size_t variableTopic);

  // A request being served, on the caller's thread: from the read of a unit's flag that
  // says -1 to the unit's next read of a flag. Meanwhile the unit's flags and set
  // temperatures are held, so that the request is served with the values that came with
  // it, and what other clients publish on them is counted, so that the store never
  // acknowledges a request, nor writes a read result, over something newer.
  struct Round {
    bool on = false;
    std::size_t flag = 0;  // the topic of the flag that was set
    uint64_t id = 0;
    uint64_t flagCount = 0;     // others' publications on the flag when it began
    uint64_t setTempCount = 0;  // and on the set temperatures
    bool spoilt = false;        // a write of it was left out: its flag stays set
  };
  void beginRound(std::size_t unit, std::size_t flag);
  void endRound(std::size_t unit);
  // Whether another client published what the round's write to `topic` would overwrite.
  bool overtaken(const Round& r, std::size_t topic) const;
  void setState(State s, int32_t number, std::string text);  // mutex held
  std::string presencePayload(bool online) const;            // mutex held
  Claim ownClaim() const;                                    // mutex held
  // The presence is renewed at this period and lives three of them at the broker.
  std::chrono::seconds renewal() const {
    return std::chrono::seconds(std::max(1u, settings.presenceRenewSeconds));
  }
  uint32_t leaseSeconds() const { return 3 * static_cast<uint32_t>(renewal().count()); }
  // Publishes the presence, online with the lease as its message expiry.
  void publishPresence(bool online);
  // Loop thread: who serves the units, from the claims known now.
  void decide();
  // Loop thread, between the library's passes: the end of the settling, renewals, leases.
  void timers();

  // Options, credentials, will and callbacks of the client; a libmosquitto error code.
  int configure();
  // Loop thread.
  void run();
  void onConnect(int rc);
  void onSubscribe(int mid, int count, const int* granted);
  void onMessage(const mosquitto_message* msg, const mosquitto_property* props);
  void onDisconnect(int rc);
  void onSynchronised();

  // Constant after construction.
  MqttSettings settings;
  std::string source;    // the broker's address, for error sources and texts
  std::string clientId;  // also this store's mark on its publications and presence
  std::vector<std::string> names, topics;
  // By name and by topic; hashed as the in-memory store hashes names, and looked up by a
  // view, so that an incoming message's topic needs no string of its own.
  using Index = std::unordered_map<std::string, std::size_t, MemoryProcessVariables::NameHash,
                                   std::equal_to<>>;
  Index nameIndex, topicIndex;
  std::string panelPrefix, statusTopic, syncTopic, presenceFilter;
  mosquitto* mosq = nullptr;
  std::thread loop;  // libmosquitto's loop: connects, reconnects, runs the callbacks
  // Held by the caller's thread around its calls of the client, and by the loop while it
  // makes the client afresh.
  std::mutex clientMutex;

  IncomingQueue queue;
  std::atomic<State> state{State::Down};
  std::atomic<bool> isConnected{false};
  std::atomic<bool> quit{false};  // the loop ends

  // State below is guarded by mutex.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int32_t errorNumber = err::kNotConnected;
  std::string errorText;
  mutable std::mutex logMutex;  // a lock of its own: the library logs under its own locks
  std::string networkError;     // the library's last logged error, for the texts; logMutex
  unsigned epoch = 0;
  std::string token;  // the marker of the current connection
  int subscribeMid = -1;
  std::map<int, std::size_t> inFlight;  // message id -> variable topic (or kNoTopic)
  std::map<int, int> earlyAcks;         // acknowledged before publish() knew the id
  PresenceMap presence;
  std::atomic<int64_t> claimedAt{0};  // when this store first claimed its units
  std::chrono::steady_clock::time_point settleUntil, nextRenewal;
  uint64_t publications = 0;  // the numbers of own publications on variable topics
  uint64_t markers = 0;
  std::vector<std::optional<Check>> checks;  // per variable topic
  // A read request's flag reset waits for the check of the read result.
  struct Deferred {
    uint64_t round = 0;
    enum { Waiting, Stands, Failed } result = Waiting;
    bool hasReset = false;
    std::string payload;  // the reset, once the caller has written it
    std::size_t flag = 0;  // the topic of the round's flag
    uint64_t flagCount = 0;  // others' publications on the flag when the round began
  };
  std::vector<std::optional<Deferred>> deferred;  // per unit

  // The caller's thread only.
  struct Local {
    Variant value;
    std::string error;  // why the payload is no value; empty when it is one
    bool request = false;  // a flag's value that asks for a request; found when it changes
  };
  void keep(std::size_t topic, const Variant& value) {
    locals[topic] = {value, {}, IsFlag(topic) && IsRequest(value)};
  }
  std::vector<Local> locals;
  std::vector<Round> rounds;  // per unit
  uint64_t roundIds = 0;
  bool leftRefused = false;
  std::vector<IncomingQueue::Message> scratch;
};

namespace {

MqttStore::Impl& Of(void* obj) { return *static_cast<MqttStore::Impl*>(obj); }

[[noreturn]] void BadSettings(const std::string& what) {
  throw RuntimeError(err::kBadSettings, "Bad MQTT store settings: " + what, "MqttStore");
}

}  // namespace

MqttStore::Impl::Impl(MqttSettings s)
    : settings(std::move(s)),
      queue(settings.units.size() * std::size(kUnitVariableSuffixes), settings.maxPayloadBytes) {
  if (settings.units.empty()) BadSettings("no unit to serve");
  if (settings.prefix.empty()) BadSettings("the topic prefix is empty");
  // A broker keeps topics beginning with '$' for itself: nothing there would ever arrive.
  if (settings.prefix.front() == '$') {
    BadSettings("the topic prefix \"" + settings.prefix + "\" begins with '$', which the broker keeps for itself");
  }
  if (settings.tls && settings.caFile.empty()) BadSettings("TLS needs a CA file");
  if (settings.tls && access(settings.caFile.c_str(), R_OK) != 0) {
    BadSettings("the CA file \"" + settings.caFile + "\" cannot be read");
  }
  if (settings.panelName.empty()) settings.panelName = HostName();
  if (settings.panelName.find_first_of("/+#") != std::string::npos) {
    BadSettings("the panel name \"" + settings.panelName + "\" holds '/', '+' or '#'");
  }
  source = StoreUrl(settings);
  errorText = "the MQTT broker at " + source + " is not reachable: not connected yet";
  // Unique for every store, so that two stores never take over each other's session.
  std::random_device random;
  clientId = "tarvik-" + settings.panelName + "-" + std::to_string(getpid()) + "-" +
             std::to_string(random()) + std::to_string(random());
  for (const MqttUnit& u : settings.units) {
    for (const char* suffix : kUnitVariableSuffixes) {
      std::string name = ProcessVariableName(u.designation, u.number, suffix);
      if (nameIndex.count(name))
        BadSettings("unit " + u.designation + " " + std::to_string(u.number) + " is listed twice");
      nameIndex.emplace(name, names.size());
      topics.push_back(settings.prefix + "/" + EncodeTopicName(name));
      topicIndex.emplace(topics.back(), names.size());
      names.push_back(std::move(name));
    }
  }
  locals.resize(names.size());
  rounds.resize(settings.units.size());
  checks.resize(names.size());
  deferred.resize(settings.units.size());
  panelPrefix = settings.prefix + "/_panel/";
  statusTopic = panelPrefix + settings.panelName + "/status";
  syncTopic = panelPrefix + settings.panelName + "/sync";
  presenceFilter = panelPrefix + "+/status";

  InitLibrary();
  mosq = mosquitto_new(clientId.c_str(), /*clean_session=*/true, this);
  if (!mosq) BadSettings("libmosquitto could not make a client");
  if (const int rc = configure(); rc != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(mosq);
    BadSettings("TLS with the CA file \"" + settings.caFile + "\": " + LibraryError(rc));
  }
  loop = std::thread([this] { run(); });
}

int MqttStore::Impl::configure() {
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  if (!settings.username.empty()) {
    mosquitto_username_pw_set(mosq, settings.username.c_str(), settings.password.c_str());
  }
  if (settings.tls) {
    const int rc =
        mosquitto_tls_set(mosq, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
  }
  const std::string offline = presencePayload(false);
  mosquitto_will_set(mosq, statusTopic.c_str(), static_cast<int>(offline.size()), offline.data(), 1,
                     true);
  mosquitto_connect_v5_callback_set(mosq, [](mosquitto*, void* obj, int rc, int,
                                             const mosquitto_property*) { Of(obj).onConnect(rc); });
  mosquitto_subscribe_v5_callback_set(
      mosq, [](mosquitto*, void* obj, int mid, int count, const int* granted,
               const mosquitto_property*) { Of(obj).onSubscribe(mid, count, granted); });
  mosquitto_message_v5_callback_set(
      mosq, [](mosquitto*, void* obj, const mosquitto_message* msg,
               const mosquitto_property* props) { Of(obj).onMessage(msg, props); });
  mosquitto_publish_v5_callback_set(
      mosq, [](mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
        Of(obj).acknowledged(mid, reason);
      });
  mosquitto_disconnect_v5_callback_set(
      mosq,
      [](mosquitto*, void* obj, int rc, const mosquitto_property*) { Of(obj).onDisconnect(rc); });
  mosquitto_log_callback_set(mosq, [](mosquitto*, void* obj, int level, const char* text) {
    if (!(level & MOSQ_LOG_ERR)) return;
    auto& self = Of(obj);
    std::lock_guard lock(self.logMutex);
    self.networkError = text;
  });

  mosquitto_threaded_set(mosq, true);
  return MOSQ_ERR_SUCCESS;
}

void MqttStore::Impl::run() {
  // The connection attempts look the host name up, which may take long: on this thread,
  // never the caller's. The pause between attempts is ours rather than the library's, so
  // that a stop ends it at once.
  int rc = mosquitto_connect_async(mosq, settings.host.c_str(), settings.port,
                                   settings.keepAliveSeconds);
  unsigned delay = settings.reconnectMinSeconds;
  std::optional<std::chrono::steady_clock::time_point> quitAt;
  for (;;) {
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = mosquitto_loop(mosq, 100, 1);
      if (rc == MOSQ_ERR_SUCCESS) timers();
      if (rc == MOSQ_ERR_SUCCESS) {
        if (isConnected.load()) delay = settings.reconnectMinSeconds;
        // At the end the DISCONNECT has to go out first; a broker that takes it not even
        // in a second is left to notice the closed connection.
        if (quit.load()) {
          const auto now = std::chrono::steady_clock::now();
          if (!quitAt) quitAt = now;
          if (!isConnected.load() || now - *quitAt > std::chrono::seconds(1)) return;
        }
        continue;
      }
    }
    const std::string why = LibraryError(rc);  // before anything else touches errno
    std::unique_lock lock(mutex);
    if (state.load() == State::Down && errorNumber == err::kNotConnected) {
      errorText = "the MQTT broker at " + source + " is not reachable: " + why;
    }
    // A refused store tries no more; it waits for its end.
    changed.wait_for(lock, std::chrono::seconds(delay),
                     [&] { return quit.load() || state.load() == State::Refused; });
    if (state.load() == State::Refused) changed.wait(lock, [&] { return quit.load(); });
    if (quit.load()) return;
    lock.unlock();
    delay =
        std::min(delay * 2, std::max(settings.reconnectMinSeconds, settings.reconnectMaxSeconds));
    // A fresh client for every attempt: libmosquitto would send again what was
    // unacknowledged when the connection broke, over what others have written since
    // (a flag's old 0 over a new request), and the retained values are read anew anyway.
    std::lock_guard client(clientMutex);
    if (quit.load()) return;
    rc = mosquitto_reinitialise(mosq, clientId.c_str(), /*clean_session=*/true, this);
    if (rc == MOSQ_ERR_SUCCESS) rc = configure();
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = mosquitto_connect_async(mosq, settings.host.c_str(), settings.port,
                                   settings.keepAliveSeconds);
    }
  }
}

MqttStore::Impl::~Impl() {
  std::unique_lock lock(mutex);
  const State was = state.exchange(State::Stopping);
  lock.unlock();
  if (was == State::Ready || was == State::Standby || was == State::Claiming) {
    std::lock_guard client(clientMutex);
    publishPresence(false);
  }
  lock.lock();
  if (isConnected.load()) {
    changed.wait_for(lock, settings.stopTimeout,
                     [&] { return inFlight.empty() || !isConnected.load(); });
  }
  lock.unlock();
  // A clean disconnection: the broker does not send the will, the offline above says it.
  // The loop ends once it has written it out (or after a second).
  {
    std::lock_guard guard(mutex);
    quit = true;
  }
  changed.notify_all();
  {
    std::lock_guard client(clientMutex);
    mosquitto_disconnect(mosq);
  }
  loop.join();
  mosquitto_destroy(mosq);
}

void MqttStore::Impl::setState(State s, int32_t number, std::string text) {
  state.store(s, std::memory_order_release);
  errorNumber = number;
  errorText = std::move(text);
  changed.notify_all();
}

void MqttStore::Impl::throwState() const {
  std::unique_lock lock(mutex);
  std::string text = errorText;
  const int32_t number = errorNumber;
  lock.unlock();
  if (number == err::kNotConnected) {
    std::lock_guard log(logMutex);
    if (!networkError.empty()) text += " (" + networkError + ")";
  }
  throw RuntimeError(number, text, source);
}

Claim MqttStore::Impl::ownClaim() const {
  return {clientId, settings.units, claimedAt.load(), state.load() == State::Ready,
          leaseSeconds()};
}

std::string MqttStore::Impl::presencePayload(bool online) const {
  Claim c = ownClaim();
  if (!online) c.units.clear();
  return FormatPresence(online, c);
}

void MqttStore::Impl::publishPresence(bool online) {
  std::string payload;
  {
    std::lock_guard lock(mutex);
    payload = presencePayload(online);
  }
  publish(statusTopic, payload, true, kNoTopic, std::nullopt, online ? leaseSeconds() : 0);
}

void MqttStore::Impl::decide() {
  bool republish = false;  // whether it serves changed: the presence says so at once
  {
    std::lock_guard lock(mutex);
    const State s = state.load();
    if (s != State::Claiming && s != State::Ready && s != State::Standby) return;
    bool sameName = false;
    const std::string why = presence.loses(settings.panelName, ownClaim(), &sameName);
    if (why.empty()) {
      republish = s != State::Ready;
      if (republish) setState(State::Ready, 0, {});
    } else if (sameName) {
      // The caller's thread disconnects (see leaveRefused); the topic is the other's.
      setState(State::Refused, err::kUnitServedElsewhere,
               "refused to serve: " + why + " under " + source);
    } else if (s != State::Standby || errorText.find(why) == std::string::npos) {
      republish = s == State::Ready;
      setState(State::Standby, err::kUnitServedElsewhere,
               "refused to serve: " + why + " under " + source +
                   "; this panel serves once that one stops");
    }
  }
  if (republish) publishPresence(true);
}

void MqttStore::Impl::timers() {
  const auto now = std::chrono::steady_clock::now();
  bool settle = false;
  bool renew = false;
  std::vector<std::size_t> late;
  {
    std::lock_guard lock(mutex);
    const State s = state.load();
    if (s != State::Claiming && s != State::Ready && s != State::Standby) return;
    if (s == State::Claiming && now >= settleUntil) settle = true;
    if (now >= nextRenewal) {
      renew = true;
      nextRenewal = now + renewal();
    }
    if (s != State::Claiming && presence.expire(now)) settle = true;
    for (std::size_t t = 0; t < checks.size(); ++t) {
      if (checks[t] && now - checks[t]->since > kCheckTimeout) late.push_back(t);
    }
  }
  for (std::size_t t : late) concluded(t);
  if (settle) decide();
  if (renew) publishPresence(true);
}

int MqttStore::Impl::publish(const std::string& topic, const std::string& payload, bool retain,
                             std::size_t variableTopic, std::optional<Check> check,
                             uint32_t expirySeconds) {
  mosquitto_property* props = nullptr;
  if (expirySeconds > 0) {
    mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expirySeconds);
  }
  uint64_t seq = 0;
  if (variableTopic != kNoTopic) {
    {
      std::lock_guard lock(mutex);
      seq = ++publications;
    }
    const std::string mark = clientId + " " + std::to_string(seq);
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, kOriginProperty,
                                       mark.c_str());
  }
  int mid = 0;
  const int rc = mosquitto_publish_v5(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                      payload.data(), 1, retain, props);
  mosquitto_property_free_all(&props);
  if (rc != MOSQ_ERR_SUCCESS) return rc;
  int reason = 0;
  {
    std::lock_guard lock(mutex);
    if (check) {
      check->seq = seq;
      check->mid = mid;
      check->since = std::chrono::steady_clock::now();
      checks[variableTopic] = std::move(check);
    }
    auto early = earlyAcks.find(mid);
    if (early == earlyAcks.end()) {
      inFlight.emplace(mid, variableTopic);
      return rc;
    }
    reason = early->second;
    earlyAcks.erase(early);
  }
  // Acknowledged before the id was known here: settled now, as acknowledged() would.
  settled(variableTopic, reason, mid);
  return rc;
}

void MqttStore::Impl::settled(std::size_t variableTopic, int reason, int mid) {
  if (variableTopic == kNoTopic) return;
  // A refused publication is never echoed; the topic must not wait for it.
  if (reason >= 128) queue.unpublished(variableTopic);
  std::string marker;
  {
    std::lock_guard lock(mutex);
    std::optional<Check>& c = checks[variableTopic];
    if (!c || c->mid != mid || c->fetching) return;
    c->fetching = true;
    c->marker = token + " check " + std::to_string(++markers);
    marker = c->marker;
  }
  // Subscribing again to a subscribed topic makes the broker send its retained value
  // (retain handling 0). The marker behind it comes back after that value: the broker
  // delivers in order on one connection, and every subscription of the store is QoS 0.
  mosquitto_subscribe_v5(mosq, nullptr, topics[variableTopic].c_str(), 0,
                         MQTT_SUB_OPT_SEND_RETAIN_ALWAYS, nullptr);
  publish(syncTopic, marker, false, kNoTopic);
}

void MqttStore::Impl::acknowledged(int mid, int reason) {
  std::size_t topic = kNoTopic;
  {
    std::lock_guard lock(mutex);
    auto it = inFlight.find(mid);
    if (it == inFlight.end()) {
      earlyAcks.emplace(mid, reason);
      return;
    }
    topic = it->second;
    inFlight.erase(it);
    changed.notify_all();
  }
  settled(topic, reason, mid);
}

void MqttStore::Impl::concluded(std::size_t t) {
  const std::size_t unit = t / kPerUnit;
  std::size_t flag = 0;
  std::string putBack;
  bool havePutBack = false;
  bool restoreFlag = false;
  std::optional<std::string> reset;
  uint64_t round = 0;
  uint64_t othersOnFlag = 0;
  {
    std::lock_guard lock(mutex);
    if (!checks[t]) return;
    const Check c = std::move(*checks[t]);
    checks[t].reset();
    const bool othersSince = queue.published(t) > c.othersAtPublish;
    // Without an answer (no retained value, or none in time) ours stands unless another
    // client published since.
    const bool ours = c.answered ? c.answerOwn && c.answerSeq >= c.seq : !othersSince;
    // The broker holds ours, yet another client published since: the broker took theirs
    // just before ours, which overwrote it.
    const bool overwrote = c.answered && ours && othersSince;
    if (overwrote) havePutBack = queue.newestOfOthers(t, putBack);
    const bool stands = ours && !overwrote;
    std::optional<Deferred>& d = deferred[unit];
    if (t % kPerUnit == kSetTemp && d && d->round == c.round) {
      round = d->round;
      flag = d->flag;
      if (d->hasReset) {
        // A flag set again meanwhile is a newer request: the reset stays out.
        const bool flagSetAgain = queue.published(flag) > d->flagCount || queue.waits(flag);
        if (stands && !flagSetAgain) reset = std::move(d->payload);
        restoreFlag = !stands || flagSetAgain;
        othersOnFlag = d->flagCount;
        d.reset();
      } else {
        d->result = stands ? Deferred::Stands : Deferred::Failed;
      }
    }
  }
  if (havePutBack) {
    queue.publishing(t);
    if (publish(topics[t], putBack, true, t) != MOSQ_ERR_SUCCESS) queue.unpublished(t);
    queue.restore(t, putBack);
  }
  // The read result did not stand: the read request stays set, at the broker and here.
  if (restoreFlag) queue.restore(flag, "-1");
  if (reset) {
    Check check;
    check.round = round;
    check.othersAtPublish = othersOnFlag;
    queue.publishing(flag);
    if (publish(topics[flag], *reset, true, flag, std::move(check)) != MOSQ_ERR_SUCCESS) {
      queue.unpublished(flag);
      queue.restore(flag, "-1");
    }
  }
}

void MqttStore::Impl::onConnect(int rc) {
  std::unique_lock lock(mutex);
  if (state.load() == State::Stopping || state.load() == State::Refused) return;
  if (rc != 0) {
    isConnected = false;
    setState(
        State::Down, err::kRefused,
        "the MQTT broker at " + source + " refused the connection: " + mosquitto_reason_string(rc));
    return;
  }
  isConnected = true;
  {
    std::lock_guard log(logMutex);
    networkError.clear();
  }
  setState(State::Subscribing, err::kNotSynchronised, kNotSynchronisedText);
  token = clientId + "/" + std::to_string(++epoch);
  inFlight.clear();
  earlyAcks.clear();
  // What was being checked is read anew with every retained value.
  for (auto& c : checks) c.reset();
  for (auto& d : deferred) d.reset();
  queue.resubscribing();
  lock.unlock();
  std::vector<char*> filters;
  for (std::string& t : topics) filters.push_back(t.data());
  filters.push_back(presenceFilter.data());
  filters.push_back(syncTopic.data());
  // The SUBACK is handled on this thread after this callback, so the id is stored in time.
  // QoS 0: a broker limits the QoS 1 messages it queues for a client and drops the rest,
  // so a flood could lose the latest value; QoS 0 goes straight into the connection, in
  // order. Nothing is lost by it: after a reconnection the retained values are read anew.
  int mid = -1;
  const int sub = mosquitto_subscribe_multiple(mosq, &mid, static_cast<int>(filters.size()),
                                               filters.data(), 0, 0, nullptr);
  lock.lock();
  subscribeMid = mid;
  if (sub != MOSQ_ERR_SUCCESS) {
    errorText =
        std::string(kNotSynchronisedText) + " (subscribing failed: " + LibraryError(sub) + ")";
  }
}

void MqttStore::Impl::onSubscribe(int mid, int count, const int* granted) {
  std::string marker;
  {
    std::lock_guard lock(mutex);
    if (mid != subscribeMid || state.load() != State::Subscribing) return;
    for (int i = 0; i < count; ++i) {
      if (granted[i] >= 128) {
        const std::string filter = i < static_cast<int>(topics.size())    ? topics[i]
                                   : i == static_cast<int>(topics.size()) ? presenceFilter
                                                                          : syncTopic;
        errorNumber = err::kRefused;
        errorText = "the MQTT broker at " + source + " refused the subscription of " + filter;
        changed.notify_all();
        return;
      }
    }
    marker = token;
  }
  // The broker delivers in order on one connection: once the marker comes back, every
  // retained value of the subscriptions has arrived before it.
  publish(syncTopic, marker, false, kNoTopic);
}

void MqttStore::Impl::onMessage(const mosquitto_message* msg, const mosquitto_property* props) {
  const std::string_view topic(msg->topic);
  const std::string_view payload(static_cast<const char*>(msg->payload),
                                 msg->payload ? static_cast<std::size_t>(msg->payloadlen) : 0);
  if (auto it = topicIndex.find(topic); it != topicIndex.end()) {
    const std::size_t t = it->second;
    bool own = false;
    uint64_t seq = 0;
    const mosquitto_property* p = props;
    for (bool skip = false;; skip = true) {
      char* key = nullptr;
      char* value = nullptr;
      p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &key, &value, skip);
      if (!p) break;
      const bool origin = std::strcmp(key, kOriginProperty) == 0;
      if (origin) {
        const std::string_view mark(value);
        own = mark.size() > clientId.size() && mark.starts_with(clientId) &&
              mark[clientId.size()] == ' ';
        if (own) seq = std::strtoull(value + clientId.size() + 1, nullptr, 10);
      }
      std::free(key);
      std::free(value);
      if (origin) break;
    }
    // Messages passed on live come without the retain flag.
    if (!msg->retain) {
      queue.received(t, payload, own);
      return;
    }
    // A retained message is the broker's value on a (re)subscription, never a new
    // publication: it enters the copy but is not counted, an own one after the first
    // synchronisation is older than what the copy holds, and while the topic is checked
    // it is the check's answer.
    bool initial = false;
    {
      std::lock_guard lock(mutex);
      initial = state.load() == State::Subscribing;
      if (std::optional<Check>& c = checks[t]; c && c->fetching) {
        c->answered = true;
        c->answerOwn = own;
        c->answerSeq = seq;
      }
    }
    if (initial || !own) queue.retained(t, payload);
    return;
  }
  if (topic == syncTopic) {
    std::unique_lock lock(mutex);
    if (payload == token && state.load() == State::Subscribing) {
      lock.unlock();
      onSynchronised();
      return;
    }
    std::size_t checked = kNoTopic;
    for (std::size_t t = 0; t < checks.size(); ++t) {
      if (checks[t] && checks[t]->fetching && checks[t]->marker == payload) checked = t;
    }
    lock.unlock();
    if (checked != kNoTopic) concluded(checked);
    return;
  }
  if (topic.starts_with(panelPrefix) && topic.ends_with("/status")) {
    std::string name(topic.substr(panelPrefix.size(), topic.size() - panelPrefix.size() - 7));
    std::optional<std::chrono::seconds> expiry;
    uint32_t seconds = 0;
    if (mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &seconds, false)) {
      expiry = std::chrono::seconds(seconds);
    }
    std::optional<Claim> claim = ParsePresence(payload);
    bool restate = false;
    bool redecide = false;
    {
      std::lock_guard lock(mutex);
      const State s = state.load();
      if (name != settings.panelName) {
        presence.update(name, std::move(claim), expiry, std::chrono::steady_clock::now());
        redecide = s == State::Ready || s == State::Standby;
      } else if (!claim) {
        // This panel's topic without a claim: the will of a refused panel of the same name,
        // or a deleted presence. While this one serves, it says so again.
        presence.forget(name);
        restate = s == State::Ready || s == State::Standby;
      } else if (claim->session != clientId && !msg->retain) {
        // Another live panel of the same name. The one that precedes says so again at once,
        // so that the other learns of it while it still collects claims; a panel that is
        // gone cannot, and is taken over.
        restate = (s == State::Ready || s == State::Standby || s == State::Claiming) &&
                  Precedes(ownClaim(), *claim);
        presence.update(name, std::move(claim), expiry, std::chrono::steady_clock::now());
        redecide = s == State::Ready || s == State::Standby;
      }
      // Its own claim, or a claim of the same name that was retained before this session
      // subscribed: a panel of this name that is gone (its power cut, its will lost with
      // the broker's), whose presence this one takes over.
    }
    if (redecide) decide();
    if (restate) publishPresence(true);
  }
}

void MqttStore::Impl::onSynchronised() {
  {
    std::lock_guard lock(mutex);
    if (state.load() != State::Subscribing) return;
    if (claimedAt == 0) claimedAt = WallMillis();
    const auto now = std::chrono::steady_clock::now();
    settleUntil = now + settings.claimSettle;
    nextRenewal = now + renewal();
    setState(State::Claiming, err::kNotSynchronised,
             "not serving yet: collecting the claims of other panels on its units for " +
                 std::to_string(settings.claimSettle.count()) + " ms");
  }
  publishPresence(true);
  if (settings.claimSettle.count() <= 0) decide();
}

void MqttStore::Impl::onDisconnect(int rc) {
  std::lock_guard lock(mutex);
  isConnected = false;
  inFlight.clear();
  earlyAcks.clear();
  changed.notify_all();
  const State s = state.load();
  if (s == State::Stopping || s == State::Refused) return;
  if (s == State::Down && errorNumber == err::kRefused) return;  // keep why it was refused
  setState(State::Down, err::kNotConnected,
           "the MQTT broker at " + source + " is not reachable: connection lost (" +
               LibraryError(rc) + ")");
}

std::size_t MqttStore::Impl::variable(const std::string& name) const {
  // The control's steady calls come by kept names (indexOf), which skip this.
  if (auto it = nameIndex.find(name); it != nameIndex.end()) return it->second;
  throw RuntimeError(err::kUnknownVariable,
                     "\"" + name + "\" is no variable of a unit this store serves", source);
}

void MqttStore::Impl::drain() {
  if (queue.idle()) return;
  queue.take(scratch);
  for (IncomingQueue::Message& m : scratch) {
    Local& l = locals[m.topic];
    if (m.tooLarge) {
      l.value = Variant();
      l.error = "longer than " + std::to_string(settings.maxPayloadBytes) + " bytes";
      l.request = false;
      continue;
    }
    try {
      l.value = DecodePayload(m.payload);
      l.error.clear();
      l.request = IsFlag(m.topic) && IsRequest(l.value);
    } catch (const RuntimeError& e) {
      l.value = Variant();
      l.error = e.description();
      l.request = false;
    }
  }
}

MqttStore::MqttStore(MqttSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

MqttStore::~MqttStore() = default;

Variant MqttStore::WriteValue(const std::string& name, const Variant& value) {
  return write(impl_->variable(name), name, value);
}

Variant MqttStore::ReadValue(const std::string& name) { return read(impl_->variable(name), name); }

// The served variables are fixed when the store is made, so a place once found holds.
std::size_t MqttStore::indexOf(const VariableName& name) const {
  uintptr_t slot;
  uint64_t stamp;
  if (name.recall(number_.value(), slot, stamp)) return slot;
  const std::size_t index = impl_->variable(name.str());
  name.remember(number_.value(), index, 0);
  return index;
}

Variant MqttStore::WriteVariable(const VariableName& name, const Variant& value) {
  return write(indexOf(name), name.str(), value);
}

Variant MqttStore::ReadVariable(const VariableName& name) {
  return read(indexOf(name), name.str());
}

void MqttStore::Impl::beginRound(std::size_t unit, std::size_t flag) {
  Round& r = rounds[unit];
  const std::size_t setTemp = unit * kPerUnit + kSetTemp;
  // Counted after the values were taken: what arrived between the two waits in its slot
  // (overtaken() looks there), what arrives later counts.
  r = {true, flag, ++roundIds, queue.published(flag), queue.published(setTemp), false};
  for (std::size_t k : {kSend, kRead, kSetTemp}) queue.hold(unit * kPerUnit + k, true);
}

void MqttStore::Impl::endRound(std::size_t unit) {
  Round& r = rounds[unit];
  if (!r.on) return;
  r.on = false;
  for (std::size_t k : {kSend, kRead, kSetTemp}) queue.hold(unit * kPerUnit + k, false);
}

bool MqttStore::Impl::overtaken(const Round& r, std::size_t topic) const {
  const std::size_t setTemp = topic - topic % kPerUnit + kSetTemp;
  // Anything waiting on a held topic came after the round's values were taken.
  const bool newSetTemps = queue.published(setTemp) > r.setTempCount || queue.waits(setTemp);
  if (topic == setTemp) return newSetTemps;
  // A flag's reset: also when the set temperatures changed meanwhile, since a request
  // is the flag with the values before it, which may arrive after it.
  return r.spoilt || newSetTemps || queue.published(topic) > r.flagCount || queue.waits(topic);
}

Variant MqttStore::write(std::size_t index, const std::string& name, const Variant& value) {
  Impl& s = *impl_;
  s.checkReady();
  s.drain();
  const std::size_t unit = index / kPerUnit;
  Impl::Round& r = s.rounds[unit];
  const bool ofRound = r.on && (index == r.flag || index % kPerUnit == kSetTemp);
  // Left out, not published: another client's newer value stands, and the request is
  // served again with it. The status says so; the control does not read it.
  auto leaveOut = [&] {
    r.spoilt = true;
    return Variant::Boolean(false);
  };
  if (ofRound && s.overtaken(r, index)) return leaveOut();
  const std::string payload = EncodePayload(value);
  std::optional<Impl::Check> check;
  if (ofRound) {
    std::unique_lock lock(s.mutex);
    std::optional<Impl::Deferred>& d = s.deferred[unit];
    if (index == r.flag && d && d->round == r.id) {
      if (d->result == Impl::Deferred::Waiting) {
        // Goes out once the read result is known to stand (Impl::concluded).
        d->hasReset = true;
        d->payload = payload;
        lock.unlock();
        s.keep(index, value);
        return Variant();
      }
      const bool failed = d->result == Impl::Deferred::Failed;
      d.reset();
      if (failed) {
        lock.unlock();
        return leaveOut();  // the flag here still says -1: the caller wrote nothing yet
      }
    } else if (index != r.flag) {
      d = Impl::Deferred{r.id, Impl::Deferred::Waiting, false, {}, r.flag, r.flagCount};
    }
    lock.unlock();
    check.emplace();
    check->round = r.id;
    check->othersAtPublish = s.queue.published(index);
  }
  s.queue.publishing(index);
  int rc;
  {
    std::lock_guard client(s.clientMutex);
    rc = s.publish(s.topics[index], payload, true, index, std::move(check));
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    s.queue.unpublished(index);
    throw RuntimeError(err::kNotConnected,
                       "publishing " + name + " on the MQTT broker at " + s.source +
                           " failed: " + LibraryError(rc),
                       s.source);
  }
  s.keep(index, value);
  return Variant();
}

Variant MqttStore::read(std::size_t index, const std::string& name) {
  Impl& s = *impl_;
  s.checkReady();
  const std::size_t unit = index / kPerUnit;
  const bool flag = IsFlag(index);
  // A flag is read at the start of serving: what came during the last round enters now.
  if (flag) s.endRound(unit);
  s.drain();
  const Impl::Local& l = s.locals[index];
  if (!l.error.empty()) {
    throw RuntimeError(err::kBadPayload,
                       "the value of " + name + " at the MQTT broker is unusable: " + l.error,
                       s.source);
  }
  if (flag && l.request) s.beginRound(unit, index);
  return l.value;
}

void MqttStore::poll() {
  if (impl_->state.load() == State::Refused) impl_->leaveRefused();
  impl_->drain();
}

bool MqttStore::ready() const noexcept { return impl_->state.load() == State::Ready; }

bool MqttStore::connected() const noexcept { return impl_->isConnected.load(); }

bool MqttStore::waitReady(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] {
    const State s = impl_->state.load();
    return s == State::Ready || s == State::Refused || s == State::Standby;
  });
  return ready();
}

std::size_t MqttStore::queued() const { return impl_->queue.waiting(); }

const MqttSettings& MqttStore::settings() const noexcept { return impl_->settings; }

std::unique_ptr<ProcessVariables> MakeMqttStore(const MqttSettings& settings) {
  return std::make_unique<MqttStore>(settings);
}

}  // namespace tarvik::mqtt
