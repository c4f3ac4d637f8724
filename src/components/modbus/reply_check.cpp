#include "components/modbus/reply_check.h"

namespace tarvik::modbus {
namespace {

uint16_t Get16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// "Invalid reply: CHECK GOT, RELATION FITS": the failed check, what the reply has, and
// what would fit. Text is made only for a reply that fails.
ReplyCheck Invalid(const char* check, std::size_t got, const char* relation, std::size_t fits) {
  return {ReplyCheck::Outcome::Invalid, 0,
          std::string("Invalid reply: ") + check + " " + std::to_string(got) + ", " + relation +
              " " + std::to_string(fits)};
}

}  // namespace

ReplyCheck CheckReply(const Expectation& request, std::span<const uint8_t> reply) {
  if (reply.size() < kMbapSize + 1) {
    return Invalid("length: frame bytes", reply.size(), "at least", kMbapSize + 1);
  }
  if (Get16(reply, 0) != request.transactionId) {
    return Invalid("transaction id", Get16(reply, 0), "not", request.transactionId);
  }
  if (Get16(reply, 2) != 0) return Invalid("protocol id", Get16(reply, 2), "not", 0);
  // The MBAP length counts the unit id and the PDU: everything after the length field.
  const std::size_t after = reply.size() - 6;
  if (Get16(reply, 4) != after) {
    return Invalid("length", Get16(reply, 4), "but the bytes after it are", after);
  }
  if (reply[6] != request.unitId) return Invalid("unit id", reply[6], "not", request.unitId);

  const std::span<const uint8_t> pdu = reply.subspan(kMbapSize);
  const uint8_t function = pdu[0];
  if (function == (request.function | kExceptionFlag)) {
    if (pdu.size() != 2) return Invalid("length: exception PDU bytes", pdu.size(), "not", 2);
    // Code 0 and codes the protocol does not define are no answer to anything.
    if (pdu[1] < 1 || pdu[1] > 11) {
      return {ReplyCheck::Outcome::Invalid, 0, "Invalid exception code"};
    }
    return {ReplyCheck::Outcome::Exception, pdu[1], {}};
  }
  if (function != request.function) return Invalid("function", function, "not", request.function);

  if (function == kWriteMultipleRegisters) {
    if (pdu.size() != 5) return Invalid("length: PDU bytes", pdu.size(), "not", 5);
    if (Get16(pdu, 1) != request.address) {
      return Invalid("address", Get16(pdu, 1), "not", request.address);
    }
    if (Get16(pdu, 3) != request.count) {
      return Invalid("register count", Get16(pdu, 3), "not", request.count);
    }
    return {ReplyCheck::Outcome::Answer, 0, {}};
  }
  if (pdu.size() < 2) return Invalid("length: PDU bytes", pdu.size(), "at least", 2);
  const std::size_t byteCount = pdu[1];
  if (byteCount != 2u * request.count) {
    return Invalid("byte count", byteCount, "not", 2u * request.count);
  }
  if (pdu.size() - 2 != byteCount) {
    return Invalid("byte count", byteCount, "but the data bytes are", pdu.size() - 2);
  }
  return {ReplyCheck::Outcome::Answer, 0, {}};
}

}  // namespace tarvik::modbus
