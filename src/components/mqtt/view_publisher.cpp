/*
 * Sends what the operator sees to the broker: two texts and a lamp colour per unit, retained, and
 * the panel's reports, not retained. ViewFollower keeps the latest value of each screen element
 * and passes it on under the unit the control currently has. ViewPublisher keeps a slot per unit
 * and item, so a value that cannot go out now waits there until the next Show or until Serving
 * sends the known slots.
 */
#include "components/mqtt/view_publisher.h"

#include <mosquitto.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "components/mqtt/broker_session.h"
#include "components/mqtt/discovery.h"

namespace tarvik::mqtt {
namespace {

constexpr const char* kLeaves[] = {"komm_text", "fehler_text", "lampe"};  // by Item

// n - 1 flips the lowest set bit and those below it, so only a single bit leaves zero: 8 & 7 is 0,
// 6 & 5 is 4.
bool IsPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

// Red is the lowest byte of the colour, so the bytes are turned round: 0xFF8000 gives "#0080FF".
// Bits above the third byte are ignored.
std::string OperatorView::LampText(uint32_t color) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "#000000";
  const unsigned rgb[] = {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF};
  for (int i = 0; i < 3; ++i) {
    text[1 + 2 * i] = kHex[rgb[i] >> 4];
    text[2 + 2 * i] = kHex[rgb[i] & 0xF];
  }
  return text;
}

ViewFollower::ViewFollower(std::shared_ptr<OperatorView> view,
                           std::function<const TarvikState*()> state)
    : view_(std::move(view)), state_(std::move(state)) {}

void ViewFollower::TextChanged(std::string_view element, const std::string& text) {
  const auto item = element == "KommText"     ? OperatorView::Item::CommText
                    : element == "FehlerText" ? OperatorView::Item::ErrorText
                                              : OperatorView::Item::Lamp;
  // Lamp stands here for an element that is neither text; the lamp's own changes come through
  // FillChanged.
  if (item == OperatorView::Item::Lamp) return;
  const auto i = static_cast<std::size_t>(item);
  // While no unit is known an equal text still goes on to Show, because it was only kept so far
  // and never sent.
  if (known_[i] && latest_[i] == text && unitKnown_) return;
  latest_[i] = text;
  known_[i] = true;
  Show(item);
}

void ViewFollower::FillChanged(std::string_view element, Color color) {
  if (element != "ShapeKomm") return;
  const auto i = static_cast<std::size_t>(OperatorView::Item::Lamp);
  if (known_[i] && lamp_ == color && unitKnown_) return;
  lamp_ = color;
  latest_[i] = OperatorView::LampText(color);
  known_[i] = true;
  Show(OperatorView::Item::Lamp);
}

void ViewFollower::Show(OperatorView::Item item) {
  // Without a state the last known unit still gets the change. With no unit known either, the
  // value waits in latest_ for a later call.
  if (const TarvikState* s = state_ ? state_() : nullptr) {
    if (!unitKnown_ || s->Nummer != unit_.number || s->MaschinenBezeichnung != unit_.designation) {
      // A unit of its own now (Init): everything known so far goes out for it.
      unit_ = {s->MaschinenBezeichnung, s->Nummer};
      unitKnown_ = true;
      for (std::size_t i = 0; i < std::size(known_); ++i)
        if (known_[i]) view_->Show(unit_, static_cast<OperatorView::Item>(i), latest_[i]);
      // The callers mark `item` as known before they call, so the loop has sent it too.
      return;
    }
  }
  if (unitKnown_) view_->Show(unit_, item, latest_[static_cast<std::size_t>(item)]);
}

ViewPublisher::ViewPublisher(const MqttSettings& settings)
    : settings_(settings),
      reportsTopic_(settings.prefix + "/_panel/" + settings.panelName + "/reports") {
  for (const MqttUnit& u : settings_.units) {
    units_.emplace(std::pair{u.designation, u.number}, units_.size());
    for (const char* leaf : kLeaves) topics_.push_back(UnitTopic(settings_, u, leaf));
  }
  MutexLock lock(mutex_);
  slots_.resize(topics_.size());
}

// Show, Report and Serving hold mutex_ while they send, so once Attach(nullptr) has returned, none
// of them still uses the old session.
void ViewPublisher::Attach(BrokerSession* session) {
  MutexLock lock(mutex_);
  session_ = session;
}

// Called with mutex_ held; `caller` says whether to take clientMutex as well. That order must hold
// elsewhere too, or two threads could wait for each other. True means that the client library took
// the message, not that the broker has it.
bool ViewPublisher::Publish(BrokerSession& s, const std::string& topic,
                            const std::string& payload, bool retain, bool caller) {
  if (s.state.load(std::memory_order_acquire) != State::Ready) return false;
  int rc;
  if (caller) {
    MutexLock client(s.clientMutex);
    rc = s.Publish(topic, payload, retain, kNoTopic);
  } else {
    rc = s.Publish(topic, payload, retain, kNoTopic);
  }
  return rc == MOSQ_ERR_SUCCESS;
}

void ViewPublisher::Show(const MqttUnit& unit, Item item, const std::string& text) {
  const auto u = units_.find(std::pair{unit.designation, unit.number});
  if (u == units_.end()) return;
  // The order in which the constructor filled topics_: unit 2, item 1 is slot 2 * 3 + 1 = 7.
  const std::size_t index = u->second * std::size(kLeaves) + static_cast<std::size_t>(item);
  MutexLock lock(mutex_);
  Slot& slot = slots_[index];
  // The control sets some texts again on every tick: only a change goes out.
  if (slot.known && slot.value == text && slot.sent) return;
  if (!slot.known || slot.value != text) {
    slot.value = text;
    slot.known = true;
    slot.sent = false;
  }
  if (session_) slot.sent = Publish(*session_, topics_[index], slot.value, true, true);
}

void ViewPublisher::Report(double number, const std::string& description,
                           const std::string& source, const std::string& text) {
  MutexLock lock(mutex_);
  auto key = std::tuple{number, source, text};
  auto it = reports_.find(key);
  if (it == reports_.end()) {
    // Clearing bounds the memory but loses the counts: a report seen before starts again at 1 and
    // goes out anew.
    if (reports_.size() >= kMaxReports) reports_.clear();
    it = reports_.emplace(std::move(key), Seen{}).first;
  }
  Seen& seen = it->second;
  seen.description = description;
  ++seen.count;
  // Sent at counts 1, 2, 4, 8 and so on, so 1,000 repeats make ten messages. Counting goes on
  // without a session; a report first seen then goes out at a later power of two.
  if (!IsPowerOfTwo(seen.count) || !session_) return;
  nlohmann::json j{{"source", source}, {"description", description}, {"text", text},
                   {"count", seen.count}};
  // Report numbers are integral; the JSON says so.
  if (std::trunc(number) == number && std::abs(number) < 9e15) {
    // Below 9e15 a double holds every whole number exactly, and the cast cannot overflow.
    j["number"] = static_cast<int64_t>(number);
  } else {
    j["number"] = number;
  }
  // With `replace`, bytes that are not UTF-8 become a replacement character; by default dump()
  // would throw on them.
  Publish(*session_, reportsTopic_,
          j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false, true);
}

void ViewPublisher::Serving(BrokerSession& s) {
  MutexLock lock(mutex_);
  if (!session_) return;  // the store is going
  if (!settings_.discoveryPrefix.empty()) {
    for (const MqttUnit& u : settings_.units) {
      Publish(s, DiscoveryTopic(settings_, u), DiscoveryPayload(settings_, u, s.statusTopic), true,
              false);
    }
  }
  // Known slots go out even when marked sent, and the mark then tells how this session took them;
  // a failed one is tried again by the next Show, even of the same text.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].known) slots_[i].sent = Publish(s, topics_[i], slots_[i].value, true, false);
  }
}

}  // namespace tarvik::mqtt
