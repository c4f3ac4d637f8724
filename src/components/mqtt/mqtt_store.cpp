// The store as the control calls it, on the caller's thread: the variable table holds the
// local copy and the request rounds (variable_table.h), the broker session the
// connection and what it receives (broker_session.h).
#include "tarvik/mqtt/mqtt_store.h"

#include <mosquitto.h>

#include <cassert>
#include <optional>
#include <utility>

#include "components/mqtt/broker_session.h"
#include "components/mqtt/store_settings.h"
#include "components/mqtt/variable_table.h"
#include "components/mqtt/view_publisher.h"

namespace tarvik::mqtt {

// The session goes first: its loop reads the table and the settings until it ends.
// The view goes before the session too: the loop hands it the session when the store
// begins to serve.
struct MqttStore::Impl {
  explicit Impl(MqttSettings s)
      : settings(CheckedSettings(std::move(s))),
        table(settings),
        view(std::make_shared<ViewPublisher>(settings)),
        session(settings, table, [v = view.get()](BrokerSession& b) { v->Serving(b); }) {
    view->Attach(&session);
  }
  ~Impl() { view->Attach(nullptr); }

  const MqttSettings settings;
  VariableTable table;
  const std::shared_ptr<ViewPublisher> view;
  BrokerSession session;
};

MqttStore::MqttStore(MqttSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

MqttStore::~MqttStore() = default;

std::shared_ptr<OperatorView> MqttStore::View() const { return impl_->view; }

Variant MqttStore::WriteValue(const std::string& name, const Variant& value) {
  return Write(impl_->table.Find(name), name, value);
}

Variant MqttStore::ReadValue(const std::string& name) {
  return Read(impl_->table.Find(name), name);
}

// The served variables are fixed when the store is made, so a place once found holds.
std::size_t MqttStore::IndexOf(const VariableName& name) const {
  uintptr_t slot;
  uint64_t stamp;
  if (name.Recall(number_.Value(), slot, stamp)) {
    assert(slot < impl_->table.size() && impl_->table.Name(slot) == name.Str() &&
           "a remembered place is the variable of that name");
    return slot;
  }
  const std::size_t index = impl_->table.Find(name.Str());
  name.Remember(number_.Value(), index, 0);
  return index;
}

Variant MqttStore::WriteVariable(const VariableName& name, const Variant& value) {
  return Write(IndexOf(name), name.Str(), value);
}

Variant MqttStore::ReadVariable(const VariableName& name) {
  return Read(IndexOf(name), name.Str());
}

Variant MqttStore::Write(std::size_t index, const std::string& name, const Variant& value) {
  VariableTable& table = impl_->table;
  BrokerSession& s = impl_->session;
  s.CheckReady();
  table.Drain(s.queue);
  const std::size_t unit = index / kPerUnit;
  Round& r = table.RoundOf(unit);
  const bool ofRound = r.on && (index == r.flag || index % kPerUnit == kSetTemp);
  // Left out, not published: another client's newer value stands, and the request is
  // served again with it. The status says so; the control does not read it.
  auto leaveOut = [&] {
    r.spoilt = true;
    return Variant::Boolean(false);
  };
  if (ofRound && table.Overtaken(r, index, s.queue)) return leaveOut();
  const std::string payload = EncodePayload(value);
  std::optional<BrokerSession::Check> check;
  if (ofRound) {
    switch (s.WriteOfRound(unit, index, r, payload)) {
      case BrokerSession::RoundWrite::Wait:
        table.Keep(index, value);
        return Variant();
      case BrokerSession::RoundWrite::LeaveOut:
        return leaveOut();
      case BrokerSession::RoundWrite::Publish:
        break;
    }
    check.emplace();
    check->round = r.id;
    check->othersAtPublish = s.queue.Published(index);
  }
  s.queue.Publishing(index);
  int rc;
  {
    MutexLock client(s.clientMutex);
    rc = s.Publish(table.Topic(index), payload, true, index, std::move(check));
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    s.queue.Unpublished(index);
    throw RuntimeError(err::kNotConnected,
                       "publishing " + name + " on the MQTT broker at " + s.source +
                           " failed: " + LibraryError(rc),
                       s.source);
  }
  table.Keep(index, value);
  return Variant();
}

Variant MqttStore::Read(std::size_t index, const std::string& name) {
  VariableTable& table = impl_->table;
  BrokerSession& s = impl_->session;
  s.CheckReady();
  const std::size_t unit = index / kPerUnit;
  const bool flag = IsFlag(index);
  // A flag is read at the start of serving: what came during the last round enters now.
  if (flag) table.EndRound(unit, s.queue);
  table.Drain(s.queue);
  const VariableTable::Local& l = table.At(index);
  if (!l.error.empty()) {
    throw RuntimeError(err::kBadPayload,
                       "the value of " + name + " at the MQTT broker is unusable: " + l.error,
                       s.source);
  }
  if (flag && l.request) table.BeginRound(unit, index, s.queue);
  return l.value;
}

void MqttStore::Poll() {
  BrokerSession& s = impl_->session;
  if (s.state.load() == State::Refused) s.LeaveRefused();
  impl_->table.Drain(s.queue);
}

bool MqttStore::Ready() const noexcept { return impl_->session.state.load() == State::Ready; }

bool MqttStore::Connected() const noexcept { return impl_->session.isConnected.load(); }

bool MqttStore::WaitReady(std::chrono::milliseconds timeout) const {
  BrokerSession& s = impl_->session;
  MutexLock lock(s.mutex);
  s.changed.WaitFor(s.mutex, timeout, [&] {
    const State state = s.state.load();
    return state == State::Ready || state == State::Refused || state == State::Standby;
  });
  return Ready();
}

std::size_t MqttStore::Queued() const { return impl_->session.queue.Waiting(); }

const MqttSettings& MqttStore::Settings() const noexcept { return impl_->settings; }

std::unique_ptr<ProcessVariables> MakeMqttStore(const MqttSettings& settings) {
  return std::make_unique<MqttStore>(settings);
}

}  // namespace tarvik::mqtt
