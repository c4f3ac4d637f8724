/*
 * Builds, for one unit, the topic and the JSON text of its dashboard description, without sending
 * anything or keeping state. Both public functions derive the same object id from the settings and
 * the unit, so topic and unique ids agree. The payload first gathers the unit's entities in one
 * JSON object, then wraps it with the device, its origin and its availability.
 */
#include "components/mqtt/discovery.h"

#include <nlohmann/json.hpp>

namespace tarvik::mqtt {
namespace {

using nlohmann::json;

constexpr int kSetTemperatures = 20;  // the elements the control copies, 0 to 19

// The characters a discovery topic's object id may hold are letters, digits, '_' and
// '-'; '_' joins the parts, '-' escapes the rest.
std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F is negative, and its shifted value would index
    // outside kHex.
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      // "a_b/c" becomes "a-5Fb-2Fc"; a UTF-8 letter gives one such group per byte.
      out += '-';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

// With '_' escaped inside the parts, the joining ones stay unambiguous: for number 1, prefix "a_b"
// and designation "c" give "tarvik_a-5Fb_c_1", but "a" and "b_c" give "tarvik_a_b-5Fc_1".
std::string ObjectId(const MqttSettings& settings, const MqttUnit& unit) {
  return "tarvik_" + Escaped(settings.prefix) + "_" + Escaped(unit.designation) + "_" +
         Escaped(std::to_string(unit.number));
}

}  // namespace

std::string DiscoveryTopic(const MqttSettings& settings, const MqttUnit& unit) {
  return settings.discoveryPrefix + "/device/" + ObjectId(settings, unit) + "/config";
}

std::string DiscoveryPayload(const MqttSettings& settings, const MqttUnit& unit,
                             const std::string& presenceTopic) {
  const std::string id = ObjectId(settings, unit);
  const std::string unitName = unit.designation + " " + std::to_string(unit.number);
  const auto variable = [&](const char* suffix) { return VariableTopic(settings, unit, suffix); };
  const auto entity = [&](const char* key, const char* platform, const char* name) {
    return json{{"platform", platform}, {"name", name}, {"unique_id", id + "_" + key}};
  };

  json components = json::object();
  json state = entity("hm_zustand", "sensor", "link state");
  state["state_topic"] = variable("_hm_zustand");
  state["device_class"] = "enum";
  state["options"] = {"off", "connecting", "disturbed", "connected"};
  // The payload reaches the template as text, hence the quoted digits. The results must be spelled
  // as in options, since an enum sensor accepts no other state.
  state["value_template"] =
      "{{ {'0': 'off', '1': 'connecting', '2': 'disturbed', '3': 'connected'}.get(value) }}";
  components["hm_zustand"] = std::move(state);
  for (const auto& [key, name] : {std::pair{"komm_text", "communication"},
                                  std::pair{"fehler_text", "error"},
                                  std::pair{"lampe", "lamp colour"}}) {
    json text = entity(key, "sensor", name);
    text["state_topic"] = UnitTopic(settings, unit, key);
    components[key] = std::move(text);
  }
  // A request is -1 on its flag, retained, so that it waits for a panel that is away.
  for (const auto& [suffix, name] : {std::pair{"_hm_send", "write set temperatures to the unit"},
                                     std::pair{"_hm_read", "read set temperatures from the unit"}}) {
    // suffix + 1 steps over the leading '_': the key is "hm_send", while the topic is made from
    // the full "_hm_send".
    json request = entity(suffix + 1, "button", name);
    request["command_topic"] = variable(suffix);
    request["payload_press"] = "-1";
    request["retain"] = true;
    components[suffix + 1] = std::move(request);
  }
  json setTemps = entity("hm_settemp", "text", "set temperatures");
  setTemps["state_topic"] = variable("_hm_settemp");
  setTemps["command_topic"] = variable("_hm_settemp");
  setTemps["retain"] = true;
  setTemps["max"] = 255;
  components["hm_settemp"] = std::move(setTemps);
  // These sensors share one topic, whose payload the template parses as a JSON array: from
  // [150,160] the sensor for i = 1 shows 160.
  for (int i = 0; i < kSetTemperatures; ++i) {
    const std::string key = "hm_settemp_" + std::to_string(i);
    json t{{"platform", "sensor"},
           {"name", "set temperature " + std::to_string(i)},
           {"unique_id", id + "_" + key},
           {"state_topic", variable("_hm_settemp")},
           {"value_template", "{{ value_json[" + std::to_string(i) + "] }}"},
           {"device_class", "temperature"},
           {"unit_of_measurement", "°C"}};
    components[key] = std::move(t);
  }

  // nlohmann::json makes an object of a braced list of string-led pairs and an array of other
  // lists: {id} is a one-element array, and the extra braces in availability give an array holding
  // one object.
  const json description{
      {"device",
       {{"identifiers", {id}}, {"name", "Tarvik " + unitName}, {"model", "hot-melt glue tank unit"}}},
      {"origin", {{"name", "tarvik-panel"}}},
      // The unit is served while the panel's presence says so: the presence's will turns
      // every unit of a panel that is gone unavailable at once.
      {"availability",
       {{{"topic", presenceTopic},
         {"value_template",
          "{{ 'online' if value_json.status == 'online' and value_json.serving else 'offline' }}"},
         {"payload_available", "online"},
         {"payload_not_available", "offline"}}}},
      {"qos", 1},
      {"components", std::move(components)},
  };
  // dump() throws on a string that is not valid UTF-8, and the designation enters the device name
  // unescaped.
  return description.dump();
}

}  // namespace tarvik::mqtt
