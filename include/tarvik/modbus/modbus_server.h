// The real link to a glue unit: a device server that reaches the unit over Modbus TCP.
// A host registers it in place of the built-in simulated unit; the class registry then
// creates its objects for both server classes, and the control talks to the unit
// without knowing which server it has. Items map to registers through a register map
// (docs/register-map.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/device_server.h"
#include "tarvik/modbus/export.h"

namespace tarvik::modbus {

// Error numbers of the Modbus device server. Every failure of a call is a RuntimeError
// with one of these numbers, libmodbus's text for a failure of the system and for an
// exception, a description naming the failed check for a reply that does not fit
// (kBadReply), and the unit's address ("modbus://127.0.0.1:1502/1") as source.
namespace err {
inline constexpr int32_t kBase = 20000;
inline constexpr int32_t kRefused = kBase + 1;          // the unit refused the connection
inline constexpr int32_t kTimedOut = kBase + 2;         // no answer, or no connection, in time
inline constexpr int32_t kReset = kBase + 3;            // the unit closed or reset the connection
inline constexpr int32_t kNotConnected = kBase + 4;     // not started, or still connecting
inline constexpr int32_t kBadValue = kBase + 5;         // a written value was refused, nothing sent
inline constexpr int32_t kUnknownItem = kBase + 6;      // the item is not in the register map
inline constexpr int32_t kReadOnly = kBase + 7;         // the item lies in input registers
inline constexpr int32_t kBadTimeout = kBase + 8;       // the timeout is not a positive number
inline constexpr int32_t kBadReply = kBase + 9;         // the unit's reply does not fit the request
inline constexpr int32_t kNetwork = kBase + 10;         // any other failure of the network
inline constexpr int32_t kBadDeviceUrl = kBase + 20;    // ParseDeviceUrl
inline constexpr int32_t kBadRegisterMap = kBase + 21;  // LoadRegisterMap, ParseRegisterMap
// A Modbus exception reply: kException + its code (1 illegal function ... 11 gateway
// target failed to respond). The connection stays up: the unit did answer.
inline constexpr int32_t kException = kBase + 100;
}  // namespace err

enum class RegisterKind { Holding, Input };
// int16 items read as arrays of 16-bit integers; uint16 items as arrays of 32-bit
// integers, the only platform type that holds 0..65535.
enum class RegisterType { Int16, Uint16 };

struct RegisterItem {
  RegisterKind kind = RegisterKind::Holding;
  uint16_t address = 0;  // first register, 0-based as on the wire
  // One request reads or writes the whole item: 1..123 holding registers (the most one
  // write carries), 1..125 input registers.
  uint16_t count = 1;
  RegisterType type = RegisterType::Int16;
  bool operator==(const RegisterItem&) const = default;
};

// Item name (exactly as the control names it, "HotmeltTest\SetTemp") to its registers.
using RegisterMap = std::map<std::string, RegisterItem>;

// "HotmeltTest\Version": 2 input registers from 0, uint16;
// "HotmeltTest\SetTemp": 30 holding registers from 100, int16.
TARVIK_MODBUS_EXPORT RegisterMap DefaultRegisterMap();
// The text form of a map: one item per line, "NAME KIND ADDRESS COUNT TYPE", '#' starts
// a comment. `origin` names the text in errors. Error err::kBadRegisterMap, with the
// line and what is wrong in it, for a map that cannot be used.
TARVIK_MODBUS_EXPORT RegisterMap ParseRegisterMap(std::string_view text, const std::string& origin);
// The map in the file `path`: error 53 when it cannot be read, else as ParseRegisterMap.
TARVIK_MODBUS_EXPORT RegisterMap LoadRegisterMap(const std::string& path);

struct ModbusConfig {
  // An address or a host name. A host name is looked up at every connection attempt on
  // the link's background thread, and a slow resolver holds up the object's destruction
  // until the lookup ends; a numeric address is never looked up.
  std::string host = "127.0.0.1";
  uint16_t port = 502;
  int unitId = 1;  // 1..247 or 255; MakeModbusDataAccess refuses any other (kBadDeviceUrl)
  RegisterMap registers = DefaultRegisterMap();
  // How long one connection attempt may take.
  std::chrono::milliseconds connectTimeout{2000};
  // The pause before the next attempt after a failed one: it starts at reconnectMin and
  // doubles up to reconnectMax, and starts over once a request has succeeded.
  std::chrono::milliseconds reconnectMin{100};
  std::chrono::milliseconds reconnectMax{1000};
};

// "modbus://HOST[:PORT][/UNIT-ID]" (HOST may be "[v6 address]"; PORT defaults to 502,
// UNIT-ID to 1) as a configuration with the default register map. Error
// err::kBadDeviceUrl, saying what is wrong, for any other text.
TARVIK_MODBUS_EXPORT ModbusConfig ParseDeviceUrl(const std::string& url);
// The address of the configured unit in the form ParseDeviceUrl reads.
TARVIK_MODBUS_EXPORT std::string DeviceUrl(const ModbusConfig& config);

// A data-access object for the configured unit. It does nothing until Start, which
// begins connecting in the background and returns at once. Every call returns within
// its timeout (seconds); while the link is known to be down a call fails at once and
// the object reconnects in the background. Destroying the object closes the link and
// joins its background thread promptly. Calls come from one thread at a time. Given the
// creating control's loop (the server classes pass CreationContext::loop), the object's
// calls run on a lane of its own (EventLoop::CallOutside): while one waits for its unit,
// the loop runs the other controls.
TARVIK_MODBUS_EXPORT std::shared_ptr<DeviceDataAccess> MakeModbusDataAccess(
    const ModbusConfig& config, EventLoop* loop = nullptr);

// Where one unit is reached: the address part of a ModbusConfig.
struct DeviceAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 502;
  int unitId = 1;
  bool operator==(const DeviceAddress&) const = default;
};

// What one unit sets apart from the defaults; what it leaves unset comes from them.
struct UnitDevice {
  std::optional<DeviceAddress> address;
  std::optional<RegisterMap> registers;
};

// The devices of a panel's units: a default configuration, and per unit number (the
// control's Nummer) its own address and register map. Plain data: build it, then hand
// it to RegisterModbusServer, which keeps a copy.
struct TARVIK_MODBUS_EXPORT ModbusDevices {
  ModbusConfig defaults;
  std::map<int16_t, UnitDevice> units;
  // Whether only the units listed here have a device: a control of any other unit then
  // gets no data-access object (its creation fails with 429) instead of the defaults'
  // device, so that it never talks to another unit's device.
  bool onlyListedUnits = false;

  // Unit `unit` is reached at `url` (ParseDeviceUrl's form; its errors). Its register
  // map stays whatever else says.
  void SetAddress(int16_t unit, const std::string& url);
  void SetRegisterMap(int16_t unit, RegisterMap map);
  // The configuration of unit `unit`: the defaults, with the unit's own address and
  // map where it has them. Timeouts and back-off are the defaults' for every unit.
  ModbusConfig For(int16_t unit) const;
};

// Registers both server classes in `registry` (replacing what they were registered to):
// every creation of the data-access class makes a new object with its own link to the
// configured unit; the command class makes an object without members.
TARVIK_MODBUS_EXPORT void RegisterModbusServer(ClassRegistry& registry, const ModbusConfig& config);
// The same with a device per unit: the data-access object made for a control is linked
// to devices.For(its unit number, from the CreationContext). Units without settings of
// their own get the defaults, or no object with devices.onlyListedUnits.
TARVIK_MODBUS_EXPORT void RegisterModbusServer(ClassRegistry& registry, const ModbusDevices& devices);

}  // namespace tarvik::modbus
