#include "components/mqtt/broker_session.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "components/mqtt/store_settings.h"

namespace tarvik::mqtt {
namespace {

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Unique for every store, so that two stores never take over each other's session.
std::string NewClientId(const std::string& panelName) {
  std::random_device random;
  return "tarvik-" + panelName + "-" + std::to_string(getpid()) + "-" +
         std::to_string(random()) + std::to_string(random());
}

BrokerSession& Of(void* obj) { return *static_cast<BrokerSession*>(obj); }

}  // namespace

std::string LibraryError(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  // Codes that this libmosquitto has no text for.
  if (rc == MOSQ_ERR_KEEPALIVE) return "no sign of the broker within the keep-alive";
  if (rc == MOSQ_ERR_TIMEOUT) return "timed out";
  const std::string text = mosquitto_strerror(rc);
  if (text == "Unknown error.") return "libmosquitto error " + std::to_string(rc);
  return text;
}

BrokerSession::BrokerSession(const MqttSettings& s, const VariableTable& t,
                             std::function<void(BrokerSession&)> serving)
    : settings(s),
      table(t),
      source(StoreUrl(settings)),
      clientId(NewClientId(settings.panelName)),
      onServing(std::move(serving)),
      queue(table.size(), settings.maxPayloadBytes) {
  errorText = "the MQTT broker at " + source + " is not reachable: not connected yet";
  checks.resize(table.size());
  deferred.resize(settings.units.size());
  panelPrefix = settings.prefix + "/_panel/";
  statusTopic = panelPrefix + settings.panelName + "/status";
  syncTopic = panelPrefix + settings.panelName + "/sync";
  presenceFilter = panelPrefix + "+/status";

  InitLibrary();
  mosq = mosquitto_new(clientId.c_str(), /*clean_session=*/true, this);
  if (!mosq) BadSettings("libmosquitto could not make a client");
  if (const int rc = Configure(); rc != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(mosq);
    BadSettings("TLS with the CA file \"" + settings.caFile + "\": " + LibraryError(rc));
  }
  loop = std::thread([this] { Run(); });
}

int BrokerSession::Configure() {
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  if (!settings.username.empty()) {
    mosquitto_username_pw_set(mosq, settings.username.c_str(), settings.password.c_str());
  }
  if (settings.tls) {
    const int rc =
        mosquitto_tls_set(mosq, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
  }
  const std::string offline = PresencePayload(false);
  mosquitto_will_set(mosq, statusTopic.c_str(), static_cast<int>(offline.size()), offline.data(), 1,
                     true);
  mosquitto_connect_v5_callback_set(mosq, [](mosquitto*, void* obj, int rc, int,
                                             const mosquitto_property*) { Of(obj).OnConnect(rc); });
  mosquitto_subscribe_v5_callback_set(
      mosq, [](mosquitto*, void* obj, int mid, int count, const int* granted,
               const mosquitto_property*) { Of(obj).OnSubscribe(mid, count, granted); });
  mosquitto_message_v5_callback_set(
      mosq, [](mosquitto*, void* obj, const mosquitto_message* msg,
               const mosquitto_property* props) { Of(obj).OnMessage(msg, props); });
  mosquitto_publish_v5_callback_set(
      mosq, [](mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
        Of(obj).Acknowledged(mid, reason);
      });
  mosquitto_disconnect_v5_callback_set(
      mosq,
      [](mosquitto*, void* obj, int rc, const mosquitto_property*) { Of(obj).OnDisconnect(rc); });
  mosquitto_log_callback_set(mosq, [](mosquitto*, void* obj, int level, const char* text) {
    if (!(level & MOSQ_LOG_ERR)) return;
    auto& self = Of(obj);
    MutexLock lock(self.logMutex);
    self.networkError = text;
  });

  mosquitto_threaded_set(mosq, true);
  return MOSQ_ERR_SUCCESS;
}

void BrokerSession::Run() {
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
      if (rc == MOSQ_ERR_SUCCESS) Timers();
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
    MutexLock lock(mutex);
    if (state.load() == State::Down && errorNumber == err::kNotConnected) {
      errorText = "the MQTT broker at " + source + " is not reachable: " + why;
    }
    // A refused store tries no more; it waits for its end.
    changed.WaitFor(mutex, std::chrono::seconds(delay),
                    [&] { return quit.load() || state.load() == State::Refused; });
    if (state.load() == State::Refused) changed.Wait(mutex, [&] { return quit.load(); });
    if (quit.load()) return;
    lock.Unlock();
    delay =
        std::min(delay * 2, std::max(settings.reconnectMinSeconds, settings.reconnectMaxSeconds));
    // A fresh client for every attempt: libmosquitto would send again what was
    // unacknowledged when the connection broke, over what others have written since
    // (a flag's old 0 over a new request), and the retained values are read anew anyway.
    MutexLock client(clientMutex);
    if (quit.load()) return;
    rc = mosquitto_reinitialise(mosq, clientId.c_str(), /*clean_session=*/true, this);
    if (rc == MOSQ_ERR_SUCCESS) rc = Configure();
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = mosquitto_connect_async(mosq, settings.host.c_str(), settings.port,
                                   settings.keepAliveSeconds);
    }
  }
}

BrokerSession::~BrokerSession() {
  MutexLock lock(mutex);
  const State was = state.exchange(State::Stopping);
  lock.Unlock();
  if (was == State::Ready || was == State::Standby || was == State::Claiming) {
    MutexLock client(clientMutex);
    PublishPresence(false);
  }
  lock.Lock();
  if (isConnected.load()) {
    changed.WaitFor(mutex, settings.stopTimeout, [&] {
      mutex.AssertHeld();  // the wait calls it under the lock
      return inFlight.empty() || !isConnected.load();
    });
  }
  lock.Unlock();
  // A clean disconnection: the broker does not send the will, the offline above says it.
  // The loop ends once it has written it out (or after a second).
  {
    MutexLock guard(mutex);
    quit = true;
  }
  changed.NotifyAll();
  {
    MutexLock client(clientMutex);
    mosquitto_disconnect(mosq);
  }
  loop.join();
  mosquitto_destroy(mosq);
}

void BrokerSession::SetState(State s, int32_t number, std::string text) {
  state.store(s, std::memory_order_release);
  errorNumber = number;
  errorText = std::move(text);
  changed.NotifyAll();
}

void BrokerSession::ThrowState() const {
  MutexLock lock(mutex);
  std::string text = errorText;
  const int32_t number = errorNumber;
  lock.Unlock();
  if (number == err::kNotConnected) {
    MutexLock log(logMutex);
    if (!networkError.empty()) text += " (" + networkError + ")";
  }
  throw RuntimeError(number, text, source);
}

void BrokerSession::LeaveRefused() {
  if (leftRefused) return;
  leftRefused = true;
  MutexLock client(clientMutex);
  mosquitto_disconnect(mosq);
}

BrokerSession::RoundWrite BrokerSession::WriteOfRound(std::size_t unit, std::size_t variable,
                                                      const Round& r,
                                                      const std::string& payload) {
  MutexLock lock(mutex);
  std::optional<DeferredReset>& d = deferred[unit];
  if (variable == r.flag && d && d->round == r.id) {
    if (d->result == DeferredReset::Waiting) {
      d->hasReset = true;
      d->payload = payload;
      return RoundWrite::Wait;
    }
    const bool failed = d->result == DeferredReset::Failed;
    d.reset();
    // The flag here still says -1: the caller wrote nothing yet.
    if (failed) return RoundWrite::LeaveOut;
  } else if (variable != r.flag) {
    d = DeferredReset{r.id, DeferredReset::Waiting, false, {}, r.flag, r.flagCount};
  }
  return RoundWrite::Publish;
}

}  // namespace tarvik::mqtt
