// The way back from a variable's topic to its name, which the store never needs (it
// knows its topics from the names); its tests check with it that every name has one
// topic of its own, in either layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::mqtt {

// The name whose topic is `topic` (EncodeTopicName, tarvik/mqtt/mqtt_store.h, reversed);
// err::kBadPayload for a malformed escape.
std::string DecodeTopicName(std::string_view topic);

// The variable's name whose topic in the unit layout under `prefix` is `topic`
// (VariableTopic reversed); nothing for a topic that is no variable's.
std::optional<std::string> NameOfUnitTopic(std::string_view prefix, std::string_view topic);

}  // namespace tarvik::mqtt
