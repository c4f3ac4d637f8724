// Where the real-time panel's process variables live: its own memory, or an MQTT broker
// shared with the other screens of the plant (--store, or the configuration's [store]).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/panel_config.h"
#include "tarvik/process_variables.h"

namespace tarvik::panel {

struct StoreUnit {
  std::string designation;
  int16_t number = 0;
};

// The store for `url` ("" or "memory": none, the panel's memory): connected now, so that a
// unit that another online panel already serves is refused before anything runs. The user
// name and password come from `settings` (the password from its password_file) or from
// TARVIK_STORE_USER and TARVIK_STORE_PASSWORD, never from the command line.
// std::invalid_argument, with what is wrong, for a bad address, an unreadable password or
// CA file, or a unit served elsewhere. A broker that cannot be reached is no fault: the
// store keeps trying, and the controls report its failures as they come.
std::function<std::unique_ptr<ProcessVariables>()> MakeStore(const std::string& url,
                                                             const StoreSettings& settings,
                                                             const std::string& panelName,
                                                             const std::vector<StoreUnit>& units);

// The rule of a store address, for the configuration file.
void CheckStoreUrl(const std::string& url);

}  // namespace tarvik::panel
