#include "request_check.h"

namespace hotmelt {
namespace {

unsigned Word(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

}  // namespace

long FrameLength(std::span<const uint8_t> received) {
  if (received.size() < 6) return 0;
  const unsigned protocol = Word(received, 2);
  const unsigned length = Word(received, 4);  // unit id and PDU
  // The smallest PDU is the function code alone; the largest ends the frame at 260 bytes.
  if (protocol != 0 || length < 2 || length > kMaxFrameLength - 6) return -1;
  const std::size_t total = 6 + length;
  return received.size() < total ? 0 : static_cast<long>(total);
}

Verdict CheckRequest(std::span<const uint8_t> frame) {
  const std::span<const uint8_t> pdu = frame.subspan(kHeaderLength);
  const std::size_t n = pdu.size();
  switch (pdu[0]) {
    case 3:  // read holding registers
    case 4:  // read input registers
    case 6:  // write single register
      return n == 5 ? Verdict::Answer : Verdict::IllegalDataValue;
    case 16: {  // write multiple registers
      if (n < 6) return Verdict::IllegalDataValue;
      const unsigned count = Word(pdu, 3);
      const unsigned bytes = pdu[5];
      return n == 6 + bytes && bytes == 2 * count ? Verdict::Answer : Verdict::IllegalDataValue;
    }
    case 23: {  // read/write multiple registers
      if (n < 10) return Verdict::IllegalDataValue;
      const unsigned count = Word(pdu, 7);
      const unsigned bytes = pdu[9];
      return n == 10 + bytes && bytes == 2 * count ? Verdict::Answer : Verdict::IllegalDataValue;
    }
    default:
      return Verdict::IllegalFunction;
  }
}

}  // namespace hotmelt
