#include "metrics/store_status.h"

#ifdef TARVIK_METRICS_MQTT
#include "tarvik/mqtt/mqtt_store.h"
#endif

namespace tarvik::panel {

StoreStatus StatusOf(ProcessVariables& store) noexcept {
  StoreStatus status;
#ifdef TARVIK_METRICS_MQTT
  if (const auto* broker = dynamic_cast<const mqtt::MqttStore*>(&store)) {
    status.connected = broker->Connected();
    // Ready: connected, the retained values arrived, and no other panel serves the units.
    status.synchronised = broker->Ready();
  }
#else
  (void)store;
#endif
  return status;
}

}  // namespace tarvik::panel
