// Whether the panel's store is connected and synchronised, whatever kind it is: a store
// on a broker says so itself, the panel's memory always is both.
#pragma once

#include "tarvik/process_variables.h"

namespace tarvik::panel {

struct StoreStatus {
  bool connected = true;
  bool synchronised = true;
};

// On the loop's thread, like every call of the store.
StoreStatus StatusOf(ProcessVariables& store) noexcept;

}  // namespace tarvik::panel
