// Whether a Modbus TCP reply answers the request it is taken for. A pure function over
// the reply's bytes, so that it can be tried with any bytes at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "components/modbus/modbus_frame.h"

namespace tarvik::modbus {

struct ReplyCheck {
  enum class Outcome {
    Answer,     // the reply answers the request; a read's registers follow its byte count
    Exception,  // a well-formed exception reply with a code of 1 to 11
    Invalid,    // anything else: the reply must not be used
  };
  Outcome outcome = Outcome::Invalid;
  uint8_t exceptionCode = 0;
  // For Invalid: the check that failed and how, e.g. "Invalid reply: unit id 2, not 1".
  std::string fault;
};

// Checks `reply` (one whole frame as received: header, PDU, and whatever else came with
// it) against `request`: transaction id, protocol id, MBAP length against the bytes
// after it, unit id, function code, and for a read its byte count against the registers
// asked and the bytes that follow it; for a write the echoed address and count.
ReplyCheck CheckReply(const Expectation& request, std::span<const uint8_t> reply);

}  // namespace tarvik::modbus
