// Modbus TCP frames as they travel: the 7-byte MBAP header (transaction id, protocol id
// 0, the length of what follows it, the unit id) and the PDU (function code and data).
// The link frames its requests itself, so that it sees every byte of a reply and can
// check each field against its request (reply_check.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvik::modbus {

inline constexpr std::size_t kMbapSize = 7;
// The largest frame: the header and a PDU of 253 bytes.
inline constexpr std::size_t kMaxFrame = 260;
inline constexpr uint8_t kReadHoldingRegisters = 0x03;
inline constexpr uint8_t kReadInputRegisters = 0x04;
inline constexpr uint8_t kWriteMultipleRegisters = 0x10;
// Registers one request carries at most: a read (functions 3 and 4), a write (16).
inline constexpr uint16_t kMaxReadRegisters = 125;
inline constexpr uint16_t kMaxWriteRegisters = 123;
inline constexpr uint8_t kExceptionFlag = 0x80;

// What a request asks, and so what its reply must carry.
struct Expectation {
  uint16_t transactionId = 0;
  uint8_t unitId = 1;
  uint8_t function = kReadHoldingRegisters;  // one of the three above
  uint16_t address = 0;
  uint16_t count = 1;  // registers read or written
};

// The request frame for `e` into `out` (at least kMaxFrame bytes): a read, or a write
// of `values` (e.count of them). Returns the frame's size.
std::size_t BuildRequest(const Expectation& e, std::span<const uint16_t> values, uint8_t* out);

// The size of the whole frame whose first bytes are `head`, from its MBAP length; 0
// while fewer than kMbapSize bytes are there.
std::size_t AnnouncedFrameSize(std::span<const uint8_t> head);

// Register `i` of a checked read reply.
inline uint16_t ReplyRegister(std::span<const uint8_t> reply, std::size_t i) {
  return static_cast<uint16_t>((reply[kMbapSize + 2 + 2 * i] << 8) | reply[kMbapSize + 3 + 2 * i]);
}

}  // namespace tarvik::modbus
