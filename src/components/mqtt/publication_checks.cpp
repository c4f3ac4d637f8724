// The store's publications, and the checks of where a request round's publications
// stand at the broker: an acknowledged publication's topic is fetched again, with a
// marker behind it; what comes back before the marker says whether ours stands.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "components/mqtt/broker_session.h"

namespace tarvik::mqtt {

int BrokerSession::Publish(const std::string& topic, const std::string& payload, bool retain,
                             std::size_t variableTopic, std::optional<Check> check,
                             uint32_t expirySeconds) {
  mosquitto_property* props = nullptr;
  if (expirySeconds > 0) {
    mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expirySeconds);
  }
  uint64_t seq = 0;
  if (variableTopic != kNoTopic) {
    {
      MutexLock lock(mutex);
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
    MutexLock lock(mutex);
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
  Settled(variableTopic, reason, mid);
  return rc;
}

void BrokerSession::Settled(std::size_t variableTopic, int reason, int mid) {
  if (variableTopic == kNoTopic) return;
  // A refused publication is never echoed; the topic must not wait for it.
  if (reason >= 128) queue.Unpublished(variableTopic);
  std::string marker;
  {
    MutexLock lock(mutex);
    std::optional<Check>& c = checks[variableTopic];
    if (!c || c->mid != mid || c->fetching) return;
    c->fetching = true;
    c->marker = token + " check " + std::to_string(++markers);
    marker = c->marker;
  }
  // Subscribing again to a subscribed topic makes the broker send its retained value
  // (retain handling 0). The marker behind it comes back after that value: the broker
  // delivers in order on one connection, and every subscription of the store is QoS 0.
  mosquitto_subscribe_v5(mosq, nullptr, table.Topic(variableTopic).c_str(), 0,
                         MQTT_SUB_OPT_SEND_RETAIN_ALWAYS, nullptr);
  Publish(syncTopic, marker, false, kNoTopic);
}

void BrokerSession::Acknowledged(int mid, int reason) {
  std::size_t topic = kNoTopic;
  {
    MutexLock lock(mutex);
    auto it = inFlight.find(mid);
    if (it == inFlight.end()) {
      earlyAcks.emplace(mid, reason);
      return;
    }
    topic = it->second;
    inFlight.erase(it);
    changed.NotifyAll();
  }
  Settled(topic, reason, mid);
}

void BrokerSession::Concluded(std::size_t t) {
  const std::size_t unit = t / kPerUnit;
  std::size_t flag = 0;
  std::string putBack;
  bool havePutBack = false;
  bool restoreFlag = false;
  std::optional<std::string> reset;
  uint64_t round = 0;
  uint64_t othersOnFlag = 0;
  {
    MutexLock lock(mutex);
    if (!checks[t]) return;
    const Check c = std::move(*checks[t]);
    checks[t].reset();
    const bool othersSince = queue.Published(t) > c.othersAtPublish;
    // Without an answer (no retained value, or none in time) ours stands unless another
    // client published since.
    const bool ours = c.answered ? c.answerOwn && c.answerSeq >= c.seq : !othersSince;
    // The broker holds ours, yet another client published since: the broker took theirs
    // just before ours, which overwrote it.
    const bool overwrote = c.answered && ours && othersSince;
    if (overwrote) havePutBack = queue.NewestOfOthers(t, putBack);
    const bool stands = ours && !overwrote;
    std::optional<DeferredReset>& d = deferred[unit];
    if (t % kPerUnit == kSetTemp && d && d->round == c.round) {
      round = d->round;
      flag = d->flag;
      if (d->hasReset) {
        // A flag set again meanwhile is a newer request: the reset stays out.
        const bool flagSetAgain = queue.Published(flag) > d->flagCount || queue.Waits(flag);
        if (stands && !flagSetAgain) reset = std::move(d->payload);
        restoreFlag = !stands || flagSetAgain;
        othersOnFlag = d->flagCount;
        d.reset();
      } else {
        d->result = stands ? DeferredReset::Stands : DeferredReset::Failed;
      }
    }
  }
  if (havePutBack) {
    queue.Publishing(t);
    if (Publish(table.Topic(t), putBack, true, t) != MOSQ_ERR_SUCCESS) queue.Unpublished(t);
    queue.Restore(t, putBack);
  }
  // The read result did not stand: the read request stays set, at the broker and here.
  if (restoreFlag) queue.Restore(flag, "-1");
  if (reset) {
    Check check;
    check.round = round;
    check.othersAtPublish = othersOnFlag;
    queue.Publishing(flag);
    if (Publish(table.Topic(flag), *reset, true, flag, std::move(check)) != MOSQ_ERR_SUCCESS) {
      queue.Unpublished(flag);
      queue.Restore(flag, "-1");
    }
  }
}

}  // namespace tarvik::mqtt
