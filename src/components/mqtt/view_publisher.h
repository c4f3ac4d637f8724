// The operator's view on the store's connection (OperatorView, tarvik/mqtt/mqtt_store.h):
// the latest texts and lamp of each served unit, kept so that they go out when they change
// and again each time the store begins to serve, and the counts of the reports, so that a
// lasting fault is published at its first time and then only when its count doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {

class BrokerSession;

class ViewPublisher final : public OperatorView {
 public:
  // At most this many different reports are counted; beyond, the counts begin anew.
  static constexpr std::size_t kMaxReports = 1024;

  explicit ViewPublisher(const MqttSettings& settings);

  // The store's caller's thread.
  void Show(const MqttUnit& unit, Item item, const std::string& text) override;
  void Report(double number, const std::string& description, const std::string& source,
              const std::string& text) override;

  // The store's connection, for the caller's thread; null when the store is gone.
  void Attach(BrokerSession* session);
  // Loop thread, each time the store begins to serve: the units' descriptions and every
  // latest text and lamp go out, so that a broker that lost them has them again.
  void Serving(BrokerSession& session);

 private:
  struct Slot {
    std::string value;
    bool known = false;  // the control has shown something
    bool sent = false;   // `value` went out while serving
  };
  struct Seen {
    std::string description;
    uint64_t count = 0;
  };
  // Publishes if the store serves; whether it went out. `caller`: from the caller's
  // thread, which holds the client's lock around its calls.
  bool Publish(BrokerSession& s, const std::string& topic, const std::string& payload,
               bool retain, bool caller) TARVIK_REQUIRES(mutex_);

  const MqttSettings settings_;  // a copy: the view may outlive the store
  std::map<std::pair<std::string, int16_t>, std::size_t> units_;
  std::vector<std::string> topics_;  // per unit and Item
  std::string reportsTopic_;

  Mutex mutex_;
  BrokerSession* session_ TARVIK_GUARDED_BY(mutex_) = nullptr;
  std::vector<Slot> slots_ TARVIK_GUARDED_BY(mutex_);
  std::map<std::tuple<double, std::string, std::string>, Seen> reports_ TARVIK_GUARDED_BY(mutex_);
};

}  // namespace tarvik::mqtt
