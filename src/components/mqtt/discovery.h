// Each served unit's retained description for dashboards, in the form of Home Assistant's
// MQTT device discovery: the unit's topics, which of them are writable, what the values
// mean and their units, and its availability through the panel's presence, so that one
// will (the presence's) marks every unit of a crashed panel unavailable (docs/mqtt.md).
#pragma once

#include <string>

#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {

// DISCOVERY/device/OBJECT/config; OBJECT names the prefix, designation and number with
// every character but letters and digits as '-' and two hex digits, so that two units
// never share a description.
std::string DiscoveryTopic(const MqttSettings& settings, const MqttUnit& unit);
// The description; `presenceTopic` is the panel's PREFIX/_panel/NAME/status.
std::string DiscoveryPayload(const MqttSettings& settings, const MqttUnit& unit,
                             const std::string& presenceTopic);

}  // namespace tarvik::mqtt
