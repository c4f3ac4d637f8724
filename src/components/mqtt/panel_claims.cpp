// The panel's claim on its units, published as its presence, and who serves a unit
// that several panels claim (presence.h has the rule).
#include "components/mqtt/broker_session.h"

namespace tarvik::mqtt {

Claim BrokerSession::OwnClaim() const {
  return {clientId, settings.units, claimedAt.load(), state.load() == State::Ready,
          LeaseSeconds()};
}

std::string BrokerSession::PresencePayload(bool online) const {
  Claim c = OwnClaim();
  if (!online) c.units.clear();
  return FormatPresence(online, c);
}

void BrokerSession::PublishPresence(bool online) {
  std::string payload;
  {
    // Taken as a moment of the state that SetState changes under the lock.
    MutexLock lock(mutex);
    payload = PresencePayload(online);
  }
  Publish(statusTopic, payload, true, kNoTopic, std::nullopt, online ? LeaseSeconds() : 0);
}

void BrokerSession::Decide() {
  bool republish = false;  // whether it serves changed: the presence says so at once
  bool serving = false;    // it begins to serve
  {
    MutexLock lock(mutex);
    const State s = state.load();
    if (s != State::Claiming && s != State::Ready && s != State::Standby) return;
    bool sameName = false;
    const std::string why = presence.Loses(settings.panelName, OwnClaim(), &sameName);
    if (why.empty()) {
      republish = serving = s != State::Ready;
      if (republish) SetState(State::Ready, 0, {});
    } else if (sameName) {
      // The caller's thread disconnects (see LeaveRefused); the topic is the other's.
      SetState(State::Refused, err::kUnitServedElsewhere,
               "refused to serve: " + why + " under " + source);
    } else if (s != State::Standby || errorText.find(why) == std::string::npos) {
      republish = s == State::Ready;
      SetState(State::Standby, err::kUnitServedElsewhere,
               "refused to serve: " + why + " under " + source +
                   "; this panel serves once that one stops");
    }
  }
  if (republish) PublishPresence(true);
  if (serving && onServing) onServing(*this);
}

void BrokerSession::Timers() {
  const auto now = std::chrono::steady_clock::now();
  bool settle = false;
  bool renew = false;
  std::vector<std::size_t> late;
  {
    MutexLock lock(mutex);
    const State s = state.load();
    if (s != State::Claiming && s != State::Ready && s != State::Standby) return;
    if (s == State::Claiming && now >= settleUntil) settle = true;
    if (now >= nextRenewal) {
      renew = true;
      nextRenewal = now + Renewal();
    }
    if (s != State::Claiming && presence.Expire(now)) settle = true;
    for (std::size_t t = 0; t < checks.size(); ++t) {
      if (checks[t] && now - checks[t]->since > kCheckTimeout) late.push_back(t);
    }
  }
  for (std::size_t t : late) Concluded(t);
  if (settle) Decide();
  if (renew) PublishPresence(true);
}

}  // namespace tarvik::mqtt
