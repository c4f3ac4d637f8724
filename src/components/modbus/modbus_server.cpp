/*
 * Resolves which connection settings and register map apply to a unit, and registers the factories
 * that build the control's command and data access objects. The per-unit form copies the device
 * table into its factory, and each creation merges the defaults with the entry of the asking unit.
 */
#include "tarvik/modbus/modbus_server.h"

#include "components/modbus/modbus_data_access.h"

namespace tarvik::modbus {
namespace {

// The command object has no members that the control calls; it only has to exist.
class ModbusCommand : public DeviceCommand {};

void RegisterCommand(ClassRegistry& registry) {
  registry.Register(kCommandClass,
                    [](const CreationContext&) { return std::make_shared<ModbusCommand>(); });
}

}  // namespace

std::shared_ptr<DeviceDataAccess> MakeModbusDataAccess(const ModbusConfig& config,
                                                       EventLoop* loop) {
  return std::make_shared<ModbusDataAccess>(config, loop);
}

// Only host, port and unit id are taken from the URL. The URL is parsed before the entry is
// touched, so a parse that throws leaves the table as it was.
void ModbusDevices::SetAddress(int16_t unit, const std::string& url) {
  const ModbusConfig parsed = ParseDeviceUrl(url);
  units[unit].address = DeviceAddress{parsed.host, parsed.port, parsed.unitId};
}

void ModbusDevices::SetRegisterMap(int16_t unit, RegisterMap map) {
  units[unit].registers = std::move(map);
}

// An address replaces host, port and unit id together, and a register map replaces the default map
// whole, without merging items. A unit with no entry gets the plain defaults.
ModbusConfig ModbusDevices::For(int16_t unit) const {
  ModbusConfig config = defaults;
  const auto it = units.find(unit);
  if (it == units.end()) return config;
  if (const auto& a = it->second.address) {
    config.host = a->host;
    config.port = a->port;
    config.unitId = a->unitId;
  }
  if (it->second.registers) config.registers = *it->second.registers;
  return config;
}

void RegisterModbusServer(ClassRegistry& registry, const ModbusConfig& config) {
  RegisterCommand(registry);
  registry.Register(kDataAccessClass,
                    [config](const CreationContext& who) {
                      return MakeModbusDataAccess(config, who.loop);
                    });
}

void RegisterModbusServer(ClassRegistry& registry, const ModbusDevices& devices) {
  RegisterCommand(registry);
  registry.Register(kDataAccessClass,
                    [devices](const CreationContext& who) -> std::shared_ptr<ServerObject> {
                      if (devices.onlyListedUnits && devices.units.count(who.unit) == 0)
                        return nullptr;  // the registry reports 429
                      return MakeModbusDataAccess(devices.For(who.unit), who.loop);
                    });
}

}  // namespace tarvik::modbus
