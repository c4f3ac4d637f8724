#include "tarvik/modbus/modbus_server.h"

#include "outside/modbus/modbus_data_access.h"

namespace tarvik::modbus {
namespace {

// The command object has no members that the control calls; it only has to exist.
class ModbusCommand : public DeviceCommand {};

}  // namespace

std::shared_ptr<DeviceDataAccess> MakeModbusDataAccess(const ModbusConfig& config) {
  return std::make_shared<ModbusDataAccess>(config);
}

void RegisterModbusServer(ClassRegistry& registry, const ModbusConfig& config) {
  registry.Register(kCommandClass,
                    [](const CreationContext&) { return std::make_shared<ModbusCommand>(); });
  registry.Register(kDataAccessClass,
                    [config](const CreationContext&) { return MakeModbusDataAccess(config); });
}

}  // namespace tarvik::modbus
