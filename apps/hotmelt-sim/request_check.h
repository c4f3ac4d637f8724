// The checks a request frame passes before libmodbus builds the answer to it. They keep a
// malformed or hostile frame from reaching libmodbus with fields that disagree with its
// length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hotmelt {

// The Modbus TCP frame header (MBAP): transaction id, protocol id, length, unit id.
inline constexpr std::size_t kHeaderLength = 7;
inline constexpr std::size_t kMaxFrameLength = 260;

// How many bytes the frame at the start of `received` takes, 0 when more bytes are
// needed to tell or to complete it, -1 when the header is impossible (a protocol id other
// than 0, or a length field that no frame can have): the stream cannot be resynchronised
// and the connection must be closed.
long FrameLength(std::span<const uint8_t> received);

enum class Verdict { Answer, IllegalFunction, IllegalDataValue, Close };

// Whether libmodbus may answer the complete frame `frame`: only the functions a glue
// unit serves (3 and 4 read, 6 and 16 write, 23 write-and-read registers), with a
// length and a byte count that agree with their register counts, and counts that
// libmodbus accepts. (libmodbus answers a count it refuses only after sleeping its
// response timeout and flushing the socket, which would hold up every client and eat
// the sender's next requests.) A function code with
// the exception bit is no request at all, and libmodbus's exception answer to it would
// carry the code of another function: the connection is closed instead.
Verdict CheckRequest(std::span<const uint8_t> frame);

}  // namespace hotmelt
