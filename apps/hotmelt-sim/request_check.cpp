/*
 * Cuts frames out of a byte stream and judges each before it is answered. FrameLength comes first,
 * on whatever has arrived; CheckRequest relies on the complete frame it measured and compares the
 * fields with the real length. Register addresses are not examined here.
 */
#include "request_check.h"

#include <modbus.h>

namespace hotmelt {
namespace {

// High byte first: 0x01 0x04 gives 260. The caller must make sure that at + 1 is inside the span.
unsigned Word(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

bool Within(unsigned count, unsigned most) { return count >= 1 && count <= most; }

}  // namespace

long FrameLength(std::span<const uint8_t> received) {
  if (received.size() < 6) return 0;
  const unsigned protocol = Word(received, 2);
  const unsigned length = Word(received, 4);  // unit id and PDU
  // The smallest PDU is the function code alone; the largest ends the frame at 260 bytes.
  if (protocol != 0 || length < 2 || length > kMaxFrameLength - 6) return -1;
  // The length field counts what follows the first 6 bytes: a read request with a 5-byte PDU says
  // 6 and takes 12 bytes.
  const std::size_t total = 6 + length;
  return received.size() < total ? 0 : static_cast<long>(total);
}

Verdict CheckRequest(std::span<const uint8_t> frame) {
  // A frame accepted by FrameLength has at least 8 bytes, so pdu[0] exists.
  const std::span<const uint8_t> pdu = frame.subspan(kHeaderLength);
  const std::size_t n = pdu.size();
  if (pdu[0] >= 0x80) return Verdict::Close;
  switch (pdu[0]) {
    case 3:  // read holding registers
    case 4:  // read input registers
      return n == 5 && Within(Word(pdu, 3), MODBUS_MAX_READ_REGISTERS) ? Verdict::Answer
                                                                       : Verdict::IllegalDataValue;
    case 6:  // write single register
      return n == 5 ? Verdict::Answer : Verdict::IllegalDataValue;
    case 16: {  // write multiple registers
      // Must precede the read of pdu[5], the byte count.
      if (n < 6) return Verdict::IllegalDataValue;
      const unsigned count = Word(pdu, 3);
      const unsigned bytes = pdu[5];
      // Two registers need bytes = 4 and n = 10; a mismatch in either is refused.
      return n == 6 + bytes && bytes == 2 * count && Within(count, MODBUS_MAX_WRITE_REGISTERS)
                 ? Verdict::Answer
                 : Verdict::IllegalDataValue;
    }
    case 23: {  // read/write multiple registers
      if (n < 10) return Verdict::IllegalDataValue;
      const unsigned readCount = Word(pdu, 3);
      const unsigned count = Word(pdu, 7);
      const unsigned bytes = pdu[9];
      // The byte count covers only the written registers; the read count has its own limit.
      return n == 10 + bytes && bytes == 2 * count &&
                     Within(readCount, MODBUS_MAX_WR_READ_REGISTERS) &&
                     Within(count, MODBUS_MAX_WR_WRITE_REGISTERS)
                 ? Verdict::Answer
                 : Verdict::IllegalDataValue;
    }
    default:
      return Verdict::IllegalFunction;
  }
}

}  // namespace hotmelt
