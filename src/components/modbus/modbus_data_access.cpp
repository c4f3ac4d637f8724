/*
 * Reads and writes named items by turning each call into one register request on the link. A call
 * looks its item up, fixes a deadline and hands the request to OnLane, which uses the loop's
 * outside lane or, with no loop, the caller's thread. Start must come first: until then the link
 * refuses requests as not connected.
 */
#include "components/modbus/modbus_data_access.h"

#include <array>

#include "components/modbus/modbus_frame.h"
#include "components/modbus/register_values.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {

// Members initialise in declaration order, so source_ is ready when link_ takes it.
ModbusDataAccess::ModbusDataAccess(const ModbusConfig& config, EventLoop* loop)
    : registers_(config.registers),
      source_(DeviceUrl(config)),
      link_(config, source_),
      loop_(loop) {}

void ModbusDataAccess::OnLane(const std::function<void()>& call) {
  if (loop_ == nullptr) {
    call();
  } else {
    loop_->CallOutside(lane_, call);
  }
}

void ModbusDataAccess::Start() {
  OnLane([this] { link_.Start(); });
}

const RegisterItem& ModbusDataAccess::Find(const std::string& item) const {
  auto it = registers_.find(item);
  if (it == registers_.end()) {
    throw RuntimeError(err::kUnknownItem, "Unknown item: " + item, source_);
  }
  return it->second;
}

ModbusLink::Clock::time_point ModbusDataAccess::Deadline(int16_t timeout) const {
  if (timeout <= 0) {
    throw RuntimeError(err::kBadTimeout,
                       "Timeout " + std::to_string(timeout) + " s: it must be at least 1 s",
                       source_);
  }
  return ModbusLink::Clock::now() + std::chrono::seconds(timeout);
}

Variant ModbusDataAccess::ValueWithTimeout(const std::string& item, int16_t timeout) {
  const RegisterItem& r = Find(item);
  // Fixed before the lane is entered, so time spent waiting for the lane counts against the
  // timeout too.
  const auto deadline = Deadline(timeout);
  // An item holds at most what one read carries: no heap for the reply.
  std::array<uint16_t, kMaxReadRegisters> registers{};
  // The reply lands in this function's own array, captured by reference, so the request must be
  // over by the time OnLane returns.
  OnLane([&] { link_.Transact(deadline, RegisterRequest::ReadOf(r, {registers.data(), r.count})); });
  return RegistersToVariant(r, {registers.data(), r.count});
}

void ModbusDataAccess::PutValueWithTimeout(const std::string& item, int16_t timeout,
                                           const Variant& value) {
  const RegisterItem& r = Find(item);
  if (r.kind == RegisterKind::Input) {
    throw RuntimeError(err::kReadOnly, "Item is read-only (input registers): " + item, source_);
  }
  const auto deadline = Deadline(timeout);
  const std::vector<uint16_t> registers = VariantToRegisters(r, value, source_);
  OnLane([&] { link_.Transact(deadline, RegisterRequest::WriteOf(r, registers)); });
}

}  // namespace tarvik::modbus
