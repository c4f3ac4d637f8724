// What the broker tells the store, on the loop thread: the connection made or lost, the
// subscription granted, and the messages: the variables' values, the store's own
// synchronisation and check markers, and the presences of the panels.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <cstring>

#include "components/mqtt/broker_session.h"

namespace tarvik::mqtt {
namespace {

int64_t WallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void BrokerSession::OnConnect(int rc) {
  MutexLock lock(mutex);
  if (state.load() == State::Stopping || state.load() == State::Refused) return;
  if (rc != 0) {
    isConnected = false;
    SetState(
        State::Down, err::kRefused,
        "the MQTT broker at " + source + " refused the connection: " + mosquitto_reason_string(rc));
    return;
  }
  isConnected = true;
  {
    MutexLock log(logMutex);
    networkError.clear();
  }
  SetState(State::Subscribing, err::kNotSynchronised, kNotSynchronisedText);
  token = clientId + "/" + std::to_string(++epoch);
  inFlight.clear();
  earlyAcks.clear();
  // What was being checked is read anew with every retained value.
  for (auto& c : checks) c.reset();
  for (auto& d : deferred) d.reset();
  queue.Resubscribing();
  lock.Unlock();
  std::vector<char*> filters;
  // The library only reads the filters.
  for (const std::string& t : table.Topics()) filters.push_back(const_cast<char*>(t.c_str()));
  filters.push_back(presenceFilter.data());
  filters.push_back(syncTopic.data());
  // The SUBACK is handled on this thread after this callback, so the id is stored in time.
  // QoS 0: a broker limits the QoS 1 messages it queues for a client and drops the rest,
  // so a flood could lose the latest value; QoS 0 goes straight into the connection, in
  // order. Nothing is lost by it: after a reconnection the retained values are read anew.
  int mid = -1;
  const int sub = mosquitto_subscribe_multiple(mosq, &mid, static_cast<int>(filters.size()),
                                               filters.data(), 0, 0, nullptr);
  lock.Lock();
  subscribeMid = mid;
  if (sub != MOSQ_ERR_SUCCESS) {
    errorText =
        std::string(kNotSynchronisedText) + " (subscribing failed: " + LibraryError(sub) + ")";
  }
}

void BrokerSession::OnSubscribe(int mid, int count, const int* granted) {
  std::string marker;
  {
    MutexLock lock(mutex);
    if (mid != subscribeMid || state.load() != State::Subscribing) return;
    for (int i = 0; i < count; ++i) {
      if (granted[i] >= 128) {
        const int variables = static_cast<int>(table.size());
        const std::string filter = i < variables    ? table.Topic(i)
                                   : i == variables ? presenceFilter
                                                    : syncTopic;
        errorNumber = err::kRefused;
        errorText = "the MQTT broker at " + source + " refused the subscription of " + filter;
        changed.NotifyAll();
        return;
      }
    }
    marker = token;
  }
  // The broker delivers in order on one connection: once the marker comes back, every
  // retained value of the subscriptions has arrived before it.
  Publish(syncTopic, marker, false, kNoTopic);
}

void BrokerSession::OnMessage(const mosquitto_message* msg, const Property* props) {
  const std::string_view topic(msg->topic);
  const std::string_view payload(static_cast<const char*>(msg->payload),
                                 msg->payload ? static_cast<std::size_t>(msg->payloadlen) : 0);
  if (const std::size_t t = table.FindTopic(topic); t != kNoTopic) {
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
      queue.Received(t, payload, own);
      return;
    }
    // A retained message is the broker's value on a (re)subscription, never a new
    // publication: it enters the copy but is not counted, an own one after the first
    // synchronisation is older than what the copy holds, and while the topic is checked
    // it is the check's answer.
    bool initial = false;
    {
      MutexLock lock(mutex);
      initial = state.load() == State::Subscribing;
      if (std::optional<Check>& c = checks[t]; c && c->fetching) {
        c->answered = true;
        c->answerOwn = own;
        c->answerSeq = seq;
      }
    }
    if (initial || !own) queue.Retained(t, payload);
    return;
  }
  if (topic == syncTopic) {
    MutexLock lock(mutex);
    if (payload == token && state.load() == State::Subscribing) {
      lock.Unlock();
      OnSynchronised();
      return;
    }
    std::size_t checked = kNoTopic;
    for (std::size_t t = 0; t < checks.size(); ++t) {
      if (checks[t] && checks[t]->fetching && checks[t]->marker == payload) checked = t;
    }
    lock.Unlock();
    if (checked != kNoTopic) Concluded(checked);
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
      MutexLock lock(mutex);
      const State s = state.load();
      if (name != settings.panelName) {
        presence.Update(name, std::move(claim), expiry, std::chrono::steady_clock::now());
        redecide = s == State::Ready || s == State::Standby;
      } else if (!claim) {
        // This panel's topic without a claim: the will of a refused panel of the same name,
        // or a deleted presence. While this one serves, it says so again.
        presence.Forget(name);
        restate = s == State::Ready || s == State::Standby;
      } else if (claim->session != clientId && !msg->retain) {
        // Another live panel of the same name. The one that precedes says so again at once,
        // so that the other learns of it while it still collects claims; a panel that is
        // gone cannot, and is taken over.
        restate = (s == State::Ready || s == State::Standby || s == State::Claiming) &&
                  Precedes(OwnClaim(), *claim);
        presence.Update(name, std::move(claim), expiry, std::chrono::steady_clock::now());
        redecide = s == State::Ready || s == State::Standby;
      }
      // Its own claim, or a claim of the same name that was retained before this session
      // subscribed: a panel of this name that is gone (its power cut, its will lost with
      // the broker's), whose presence this one takes over.
    }
    if (redecide) Decide();
    if (restate) PublishPresence(true);
  }
}

void BrokerSession::OnSynchronised() {
  {
    MutexLock lock(mutex);
    if (state.load() != State::Subscribing) return;
    if (claimedAt == 0) claimedAt = WallMillis();
    const auto now = std::chrono::steady_clock::now();
    settleUntil = now + settings.claimSettle;
    nextRenewal = now + Renewal();
    SetState(State::Claiming, err::kNotSynchronised,
             "not serving yet: collecting the claims of other panels on its units for " +
                 std::to_string(settings.claimSettle.count()) + " ms");
  }
  PublishPresence(true);
  if (settings.claimSettle.count() <= 0) Decide();
}

void BrokerSession::OnDisconnect(int rc) {
  MutexLock lock(mutex);
  isConnected = false;
  inFlight.clear();
  earlyAcks.clear();
  changed.NotifyAll();
  const State s = state.load();
  if (s == State::Stopping || s == State::Refused) return;
  if (s == State::Down && errorNumber == err::kRefused) return;  // keep why it was refused
  SetState(State::Down, err::kNotConnected,
           "the MQTT broker at " + source + " is not reachable: connection lost (" +
               LibraryError(rc) + ")");
}

}  // namespace tarvik::mqtt
