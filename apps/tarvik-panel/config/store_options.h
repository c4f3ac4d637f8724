// Where the real-time panel's process variables live: its own memory, or a store shared
// with the other screens of the plant (--store, or the configuration's [store]). One table
// holds every kind of store this panel was built with, each chosen by the scheme of its
// address; a kind is a row of its own in backends/, listed in this folder's CMakeLists.txt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/scheme.h"
#include "config/panel_config.h"
#include "tarvik/process_variables.h"

namespace tarvik::panel {

struct StoreUnit {
  std::string designation;
  int16_t number = 0;
};

class PanelOutlet;  // panel/panel.h

// What the panel's module calls once for its store (empty: the panel's memory), and what
// of the panel the store shows besides the variables (null: nothing).
struct StoreMaker {
  std::function<std::unique_ptr<ProcessVariables>()> make;
  std::shared_ptr<PanelOutlet> outlet;
  explicit operator bool() const noexcept { return static_cast<bool>(make); }
};

// The user name and password of a store: from the configuration (the password from its
// password_file), else from TARVIK_STORE_USER and TARVIK_STORE_PASSWORD, never from the
// command line. std::invalid_argument when the password file cannot be read.
struct StoreCredentials {
  std::string user;
  std::string password;
};
StoreCredentials ResolveCredentials(const StoreSettings& settings);

// One kind of store. Its address begins with one of its schemes and "://", or is the
// scheme alone ("memory").
struct StoreKind {
  std::vector<std::string> schemes;
  std::string help;  // the form of its address, for --help
  // std::invalid_argument, with what is wrong, for a bad address.
  void (*check)(const std::string& url) = nullptr;
  // The store, connected now (see MakeStore); std::invalid_argument on a fault.
  StoreMaker (*make)(const std::string& url, const StoreSettings& settings,
                     const std::string& panelName, const std::vector<StoreUnit>& units) = nullptr;
};

// "memory (the default) or mqtt[s]://..." for --help.
using StoreTable = SchemeTable<StoreKind>;

// The stores this panel was built with.
const StoreTable& Stores();

// The store for `url` ("" or "memory": none, the panel's memory): connected now, so that a
// unit that another online panel already serves is refused before anything runs.
// std::invalid_argument, with what is wrong, for a bad address, an unreadable password or
// CA file, or a unit served elsewhere. A store that cannot be reached is no fault: it keeps
// trying, and the controls report its failures as they come.
StoreMaker MakeStore(const std::string& url, const StoreSettings& settings,
                     const std::string& panelName, const std::vector<StoreUnit>& units);

// The rule of a store address, for the configuration file.
void CheckStoreUrl(const std::string& url);

}  // namespace tarvik::panel
