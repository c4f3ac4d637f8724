/*
 * Writes request frames byte by byte, high byte first, and works out from a header how long its
 * whole frame is.
 */
#include "components/modbus/modbus_frame.h"

namespace tarvik::modbus {
namespace {

uint8_t* Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
  return at + 2;
}

}  // namespace

std::size_t BuildRequest(const Expectation& e, std::span<const uint16_t> values, uint8_t* out) {
  uint8_t* p = Put16(out, e.transactionId);
  p = Put16(p, 0);
  // Filled in last, once the size is known. It counts only what follows the first six bytes: a
  // 12-byte read request announces 6.
  uint8_t* length = p;
  p += 2;
  *p++ = e.unitId;
  *p++ = e.function;
  p = Put16(p, e.address);
  p = Put16(p, e.count);
  if (e.function == kWriteMultipleRegisters) {
    *p++ = static_cast<uint8_t>(2 * e.count);
    for (std::size_t i = 0; i < e.count; ++i) p = Put16(p, values[i]);
  }
  const auto size = static_cast<std::size_t>(p - out);
  Put16(length, static_cast<uint16_t>(size - 6));
  return size;
}

std::size_t AnnouncedFrameSize(std::span<const uint8_t> head) {
  if (head.size() < kMbapSize) return 0;
  return 6 + static_cast<std::size_t>((head[4] << 8) | head[5]);
}

}  // namespace tarvik::modbus
