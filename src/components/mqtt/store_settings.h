// What makes settings usable for a store, checked before it connects.
#pragma once

#include <string>

#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {

// Error err::kBadSettings, "Bad MQTT store settings: " and `what`.
[[noreturn]] void BadSettings(const std::string& what);

// The settings with the panel's name filled in (the host name when none is given).
// err::kBadSettings for no unit, an empty prefix or one the broker keeps for itself, TLS
// without a readable CA file, a panel name that cannot be part of a topic.
MqttSettings CheckedSettings(MqttSettings settings);

}  // namespace tarvik::mqtt
