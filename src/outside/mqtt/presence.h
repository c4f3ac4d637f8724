// Which panels are online under the prefix, and which units they serve, from their
// retained presence messages PREFIX/_panel/NAME/status.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {

// {"status":"online","session":"...","units":[{"designation":"M1","number":1}]}, or
// {"status":"offline","session":"..."}.
std::string FormatPresence(bool online, const std::string& session,
                           const std::vector<MqttUnit>& units);

class PresenceMap {
 public:
  // At most this many panels are remembered, so a flood of names costs bounded memory.
  static constexpr std::size_t kMaxPanels = 1024;

  // The retained presence of panel `name`; an empty or unreadable payload forgets it.
  void update(const std::string& name, std::string_view payload);
  // Why this panel (`name`, `session`) must not serve `units`: another online panel
  // serves one of them or has the same name. Empty when nothing is in the way.
  bool online(const std::string& name) const { return online_.count(name) != 0; }
  std::string conflict(const std::string& name, const std::string& session,
                       const std::vector<MqttUnit>& units) const;

 private:
  struct Panel {
    std::string session;
    std::vector<MqttUnit> units;
  };
  std::map<std::string, Panel> online_;
};

}  // namespace tarvik::mqtt
