// The process-variable store on an MQTT broker, shared with the other screens, dashboards
// and line controllers of a plant (docs/mqtt.md). Each variable is one retained topic
// under a prefix; the store keeps a local copy of the variables of the units it serves, so
// a read never waits for the network, and a write publishes and updates the copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/mqtt/export.h"
#include "tarvik/process_variables.h"
#include "tarvik/runtime_error.h"
#include "tarvik/surface_elements.h"
#include "tarvik/tarvik.h"
#include "tarvik/variant.h"

namespace tarvik::mqtt {

// Error numbers of the store. Every failure of a call is a RuntimeError with one of these
// numbers, a description that says what happened, and the broker's address without
// credentials ("mqtt://127.0.0.1:1883/tarvik") as source.
namespace err {
inline constexpr int32_t kBase = 21000;
// The broker is not reachable (never connected, or the connection is lost); the store
// keeps reconnecting by itself.
inline constexpr int32_t kNotConnected = kBase + 1;
// Connected, but the retained values of the subscriptions have not all arrived yet.
inline constexpr int32_t kNotSynchronised = kBase + 2;
// The variable's payload at the broker is not valid JSON or not a value.
inline constexpr int32_t kBadPayload = kBase + 3;
// Another panel that is online under the same prefix serves one of the units: the store
// serves nothing until that panel stops (its presence goes offline or is not renewed).
// Another live panel of this panel's name: the store serves nothing for the rest of its
// life.
inline constexpr int32_t kUnitServedElsewhere = kBase + 4;
// The broker refused the user name and password, or a subscription (access control).
inline constexpr int32_t kRefused = kBase + 5;
// The name is not one of the four variables of a unit that the store serves.
inline constexpr int32_t kUnknownVariable = kBase + 6;
inline constexpr int32_t kBadStoreUrl = kBase + 20;  // ParseStoreUrl
inline constexpr int32_t kBadSettings = kBase + 21;  // MqttStore's constructor
}  // namespace err

// The description of err::kNotSynchronised.
inline constexpr const char* kNotSynchronisedText =
    "not synchronised: the retained values of the broker have not all arrived yet";

// A unit as the control names it: its machine designation and unit number.
struct MqttUnit {
  std::string designation;
  int16_t number = 0;
  bool operator==(const MqttUnit&) const = default;
};

// How a unit's variables are laid out below the prefix (docs/mqtt.md).
enum class TopicLayout {
  // PREFIX/DESIGNATION/NUMBER/hm_zustand: one level each, so that a wildcard selects
  // every unit's state or everything of one unit, and an ACL grants a unit in one line.
  Unit,
  // PREFIX/<full variable name>: for screens that address the variables by name.
  Name,
};

struct MqttSettings {
  std::string host = "127.0.0.1";
  uint16_t port = 1883;
  std::string prefix = "tarvik";  // topics begin with PREFIX/; never empty
  TopicLayout layout = TopicLayout::Unit;
  // Where each served unit's retained description for dashboards goes
  // (DISCOVERY/device/OBJECT/config, docs/mqtt.md); empty: none.
  std::string discoveryPrefix = "homeassistant";
  bool tls = false;               // mqtts://: TLS, the broker checked against caFile
  std::string caFile;             // PEM file of the certificate authority; needed with tls
  // Credentials, given by the caller; never logged, never part of an error text.
  std::string username;
  std::string password;
  // The panel's name in its presence topic PREFIX/_panel/NAME/status; empty: the host name.
  std::string panelName;
  // The units whose four variables the store serves; at least one.
  std::vector<MqttUnit> units;
  // Seconds between keep-alive pings; the broker sends the will after 1.5 times this
  // without a sign of the panel.
  int keepAliveSeconds = 10;
  // Pause before reconnecting: from reconnectMin, doubled up to reconnectMax (seconds).
  unsigned reconnectMinSeconds = 1;
  unsigned reconnectMaxSeconds = 10;
  // The presence (the panel's claim on its units) is published again at this period, and
  // the broker keeps it for three periods (its message expiry), so a claim that nobody
  // renews, as after a power cut, dies by itself.
  unsigned presenceRenewSeconds = 5;
  // How long the store collects the claims of other panels on its units before it
  // serves, after each (re)connection: longer than the broker takes to pass a message on.
  std::chrono::milliseconds claimSettle{2000};
  // How long the destructor waits for the acknowledgements of what is still in flight.
  std::chrono::milliseconds stopTimeout{1000};
  // A payload longer than this is not kept and reads as err::kBadPayload.
  std::size_t maxPayloadBytes = 64 * 1024;
};

// "mqtt://HOST[:PORT][/PREFIX][?OPTIONS]" (port 1883 by default, prefix "tarvik") or
// "mqtts://HOST[:PORT][/PREFIX][?OPTIONS]" (TLS, port 8883 by default) as settings; HOST
// may be "[v6 address]". OPTIONS: "layout=unit" or "layout=name", "discovery=PREFIX" or
// "discovery=off", joined by '&'. Error err::kBadStoreUrl, saying what is wrong, for any other text (a
// user name or password in the address is refused: they never belong on a command line).
TARVIK_MQTT_EXPORT MqttSettings ParseStoreUrl(const std::string& url);
// The address of the settings' broker in the form ParseStoreUrl reads, without credentials.
TARVIK_MQTT_EXPORT std::string StoreUrl(const MqttSettings& settings);

// A variable's topic below the prefix: its full name with '%', '+', '#', '/', NUL and a
// leading '$' written as %25, %2B, %23, %2F, %00, %24.
TARVIK_MQTT_EXPORT std::string EncodeTopicName(std::string_view name);

// The topic of the variable with `suffix` ("_hm_zustand", ...) of `unit` in the settings'
// layout. Either way a topic belongs to one name only: a designation is one level with
// '%', '+', '#', '/', NUL and a leading '$' percent-encoded.
TARVIK_MQTT_EXPORT std::string VariableTopic(const MqttSettings& settings, const MqttUnit& unit,
                                             std::string_view suffix);
// A topic of `unit` in the unit levels, PREFIX/DESIGNATION/NUMBER/`leaf`, whatever the
// layout of its variables: the operator's view of the unit lives there.
TARVIK_MQTT_EXPORT std::string UnitTopic(const MqttSettings& settings, const MqttUnit& unit,
                                         std::string_view leaf);

// A value as the JSON payload the store publishes (docs/mqtt.md): the shortest form that
// DecodePayload gives back as an identical value. A 16-bit integer, a finite double, a
// text, a Boolean and null are plain JSON; an array of variants with indices from 0 is a
// plain JSON array of its elements' payloads; the other arrays and scalars take the typed
// form {"type":...}.
TARVIK_MQTT_EXPORT std::string EncodePayload(const Variant& value);
// A payload as a value: the plain JSON shorthand or the typed form; an empty payload (a
// deleted retained message) is empty. Error err::kBadPayload, saying what is wrong,
// for any other text.
TARVIK_MQTT_EXPORT Variant DecodePayload(std::string_view payload);

// What the operator sees of the served units, for the plant's other screens
// (docs/mqtt.md): per unit the communication text, the error text and the lamp's colour,
// retained on PREFIX/DESIGNATION/NUMBER/komm_text, fehler_text and lampe, published when
// they change; and the reports handed over to the panel's error-message component, on
// PREFIX/_panel/NAME/reports, a repeated one at its first time and whenever its count
// doubles. Published only while the store serves; the latest texts go out again after
// each synchronisation. Calls come from the store's caller's thread; a view that outlives
// its store does nothing.
class TARVIK_MQTT_EXPORT OperatorView {
 public:
  enum class Item { CommText, ErrorText, Lamp };
  virtual ~OperatorView() = default;
  // A unit that the store does not serve is ignored; an unchanged text is not published.
  virtual void Show(const MqttUnit& unit, Item item, const std::string& text) = 0;
  virtual void Report(double number, const std::string& description, const std::string& source,
                      const std::string& text) = 0;
  // A lamp's colour (0x00BBGGRR, as the surface gives it) as the view publishes it: "#RRGGBB".
  static std::string LampText(uint32_t color);
};

// Follows one control's surface into an operator view: its communication text, error
// text and lamp, for the unit the control serves (its designation and number from Init
// on). What it showed before it knew its unit goes out once it does. `state` gives the
// control's state record, or null once the control is gone (its unit stays the last
// known). A change that repeats the last one costs a comparison, not a publication.
class TARVIK_MQTT_EXPORT ViewFollower : public SurfaceObserver {
 public:
  ViewFollower(std::shared_ptr<OperatorView> view, std::function<const TarvikState*()> state);
  void TextChanged(std::string_view element, const std::string& text) override;
  void FillChanged(std::string_view element, Color color) override;

 private:
  void Show(OperatorView::Item item);

  std::shared_ptr<OperatorView> view_;
  std::function<const TarvikState*()> state_;
  MqttUnit unit_;
  bool unitKnown_ = false;
  std::string latest_[3];
  bool known_[3] = {};
  Color lamp_ = 0;
};

// The store. A thread of its own runs libmosquitto's loop: it connects (looking the host
// name up), reconnects after a lost connection, and hands what arrives to the caller's
// thread through a bounded queue: at most one waiting message per subscribed topic, a
// newer one replacing the older. WriteValue, ReadValue and poll drain the queue; they
// come from one thread at a time (the panel's loop), and none of them waits for the
// network. The other members may be called from any thread. The store owns its thread
// and the connection; the caller owns the store.
class TARVIK_MQTT_EXPORT MqttStore : public ProcessVariables {
 public:
  // Starts connecting and returns at once. Error err::kBadSettings for settings that
  // cannot be used (no unit, an empty prefix, TLS without a readable CA file).
  explicit MqttStore(MqttSettings settings);
  // Publishes the presence "offline", waits for the acknowledgements of what is in
  // flight (the teardown's 0s among them) for at most settings.stopTimeout, disconnects
  // and joins the loop. With the broker away it does not wait: the will covers it. A
  // host name that is slow to resolve holds it up until the lookup ends; a numeric
  // address is never looked up.
  ~MqttStore() override;
  MqttStore(const MqttStore&) = delete;
  MqttStore& operator=(const MqttStore&) = delete;

  // Publishes `value` retained at QoS 1 on the variable's topic and keeps it in the local
  // copy; returns empty. Fails at once when the store is not ready (see ReadValue).
  Variant WriteValue(const std::string& name, const Variant& value) override;
  // The variable's value in the local copy; empty when nobody has published it. Errors:
  // kUnknownVariable, kNotConnected, kRefused, kNotSynchronised, kUnitServedElsewhere,
  // kBadPayload.
  Variant ReadValue(const std::string& name) override;
  // The same by a kept name, which remembers the variable's place in the local copy.
  Variant WriteVariable(const VariableName& name, const Variant& value) override;
  Variant ReadVariable(const VariableName& name) override;
  // Drains the queue into the local copy without reading anything.
  void Poll();

  // Connected, synchronised and serving: reads and writes succeed.
  bool Ready() const noexcept;
  // Connected to the broker (perhaps not yet synchronised).
  bool Connected() const noexcept;
  // Waits until Ready() or until the store knows that another panel serves its units
  // (kUnitServedElsewhere), at most `timeout`; returns Ready(). For a panel's start, never
  // for a tick.
  bool WaitReady(std::chrono::milliseconds timeout) const;
  // Messages waiting in the queue; never more than the number of subscribed variables.
  std::size_t Queued() const;
  const MqttSettings& Settings() const noexcept;
  // The operator's view on this store's connection; shared, so that whoever feeds it may
  // outlive the store.
  std::shared_ptr<OperatorView> View() const;

  struct Impl;  // opaque: the connection, the queue and the local copy

 private:
  Variant Write(std::size_t index, const std::string& name, const Variant& value);
  Variant Read(std::size_t index, const std::string& name);
  std::size_t IndexOf(const VariableName& name) const;

  std::unique_ptr<Impl> impl_;
  StoreNumber number_;
};

// The factory for a panel's store setting: an MqttStore for `settings`.
TARVIK_MQTT_EXPORT std::unique_ptr<ProcessVariables> MakeMqttStore(const MqttSettings& settings);

}  // namespace tarvik::mqtt
