// The Modbus reply check: the first eight bytes say what was asked (transaction id, unit
// id, function, address, count), the rest is the reply as it came. Whatever the bytes, a
// reply taken as an answer carries the request's ids, function and length to the byte, an
// exception is well formed, and a refusal names the check that failed. A well-formed
// answer to the same request is always taken.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "components/modbus/reply_check.h"

using tarvik::fuzz::Check;
namespace modbus = tarvik::modbus;

namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void CheckTaken(const modbus::Expectation& e, std::span<const uint8_t> r,
                const modbus::ReplyCheck& c) {
  using Outcome = modbus::ReplyCheck::Outcome;
  if (c.outcome == Outcome::Invalid) {
    Check(c.fault.rfind("Invalid", 0) == 0, "a refusal without its check: " + c.fault);
    return;
  }
  Check(r.size() >= modbus::kMbapSize + 2, "a reply taken shorter than a header and a PDU");
  Check(Word(r.data()) == e.transactionId, "a reply taken with another transaction id");
  Check(Word(r.data() + 2) == 0, "a reply taken with another protocol id");
  Check(Word(r.data() + 4) == r.size() - 6, "a reply taken whose length is not its size");
  Check(r[6] == e.unitId, "a reply taken from another unit");
  if (c.outcome == Outcome::Exception) {
    Check(r[7] == (e.function | modbus::kExceptionFlag), "an exception of another function");
    Check(c.exceptionCode >= 1 && c.exceptionCode <= 11 && r[8] == c.exceptionCode &&
              r.size() == modbus::kMbapSize + 2,
          "an exception reply out of shape");
    return;
  }
  Check(r[7] == e.function, "a reply taken for another function");
  if (e.function == modbus::kWriteMultipleRegisters) {
    Check(r.size() == modbus::kMbapSize + 5 && Word(r.data() + 8) == e.address &&
              Word(r.data() + 10) == e.count,
          "a write's echo taken out of shape");
  } else {
    Check(r[8] == 2 * e.count && r.size() == modbus::kMbapSize + 2 + 2u * e.count,
          "a read reply taken with another byte count");
  }
}

// The answer a unit that works gives to `e`.
std::vector<uint8_t> GoodAnswer(const modbus::Expectation& e) {
  std::vector<uint8_t> pdu{e.function};
  if (e.function == modbus::kWriteMultipleRegisters) {
    for (uint16_t w : {e.address, e.count}) {
      pdu.push_back(static_cast<uint8_t>(w >> 8));
      pdu.push_back(static_cast<uint8_t>(w));
    }
  } else {
    pdu.push_back(static_cast<uint8_t>(2 * e.count));
    pdu.resize(pdu.size() + 2u * e.count, 0x5A);
  }
  const std::size_t length = pdu.size() + 1;
  std::vector<uint8_t> frame{
      static_cast<uint8_t>(e.transactionId >> 8), static_cast<uint8_t>(e.transactionId), 0,       0,
      static_cast<uint8_t>(length >> 8),          static_cast<uint8_t>(length),          e.unitId};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  modbus::Expectation e;
  e.transactionId = Word(data);
  e.unitId = data[2];
  const uint8_t functions[] = {modbus::kReadHoldingRegisters, modbus::kReadInputRegisters,
                               modbus::kWriteMultipleRegisters};
  e.function = functions[data[3] % 3];
  e.address = Word(data + 4);
  // As the link asks: as many registers as one read or one write carries.
  const uint16_t most = e.function == modbus::kWriteMultipleRegisters ? modbus::kMaxWriteRegisters
                                                                      : modbus::kMaxReadRegisters;
  e.count = static_cast<uint16_t>(1 + Word(data + 6) % most);

  const std::span<const uint8_t> reply(data + 8, size - 8);
  CheckTaken(e, reply, modbus::CheckReply(e, reply));

  const std::vector<uint8_t> good = GoodAnswer(e);
  Check(modbus::CheckReply(e, good).outcome == modbus::ReplyCheck::Outcome::Answer,
        "a well-formed answer was refused");
  return 0;
}
