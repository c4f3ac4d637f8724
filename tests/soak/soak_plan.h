// The soak's plan: a scenario of many controls over many virtual hours with seeded random
// faults of their units and of the store, and requests from another screen. The same
// controls, hours and seed always give the same script, so a run can be repeated and its
// trace compared, and the checker knows which requests the script made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::soak {

struct Request {
  int control = 0;     // the control's name and unit number (1..controls)
  bool write = false;  // a write request (_hm_send) or a read request (_hm_read)
  int64_t at = 0;      // virtual milliseconds at which the other screen set the flag
};

struct Plan {
  std::string script;
  std::vector<Request> requests;
  int64_t settleFrom = 0;  // from here on every fault is cleared
  int64_t end = 0;         // where the script ends
  int faults = 0;          // fault changes of units and store in the script
};

// `hours` of faults and requests, then ten minutes without faults, then every control's
// flags and state read back as another screen would.
Plan MakePlan(int controls, int hours, uint64_t seed);

}  // namespace tarvik::soak
