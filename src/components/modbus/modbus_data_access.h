// The data-access object of the Modbus device server: items of the register map, read
// and written over one kept-up connection.
#pragma once

#include <cstdint>
#include <string>

#include "components/modbus/modbus_link.h"
#include "tarvik/device_server.h"
#include "tarvik/modbus/modbus_server.h"

namespace tarvik::modbus {

class ModbusDataAccess : public DeviceDataAccess {
 public:
  // `loop`: the creating control's, whose lane the link's calls then run on (null: on
  // the caller's thread).
  explicit ModbusDataAccess(const ModbusConfig& config, EventLoop* loop = nullptr);

  void Start() override;
  // A 0-based array of the item's count, of 16-bit integers (int16 items) or 32-bit
  // integers (uint16 items).
  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override;
  // Refuses, before anything is sent, an item in input registers and a value that is not
  // an array whose first count elements convert to the item's type.
  void PutValueWithTimeout(const std::string& item, int16_t timeout, const Variant& value) override;

  const ModbusLink& Link() const noexcept { return link_; }

 private:
  const RegisterItem& Find(const std::string& item) const;
  ModbusLink::Clock::time_point Deadline(int16_t timeout) const;

  // A call of the link, on the lane when there is a loop.
  void OnLane(const std::function<void()>& call);

  const RegisterMap registers_;
  const std::string source_;
  ModbusLink link_;
  EventLoop* const loop_;
  // The link's own thread: a device that hangs holds only this object's calls. Made
  // after the link and so gone before it, once the call it runs has returned.
  OutsideLane lane_;
};

}  // namespace tarvik::modbus
