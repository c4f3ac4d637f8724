// One request and its reply on a connected socket, within a deadline: the frame is
// sent whole, and the reply is read by its MBAP length (never more than that frame and
// what arrived with it) and then checked against the request.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "components/modbus/modbus_frame.h"
#include "components/modbus/reply_check.h"

namespace tarvik::modbus {

// Room for the longest frame and bytes that came along with it, so that an over-long
// reply shows as such.
using ReplyBuffer = std::array<uint8_t, 2 * kMaxFrame>;

struct Transfer {
  // 0, or why no whole reply was read: ETIMEDOUT at the deadline, ECONNRESET when the
  // unit closed the connection before its reply began, ECANCELED when `wakeFd` fired,
  // or the system's errno.
  int errnum = 0;
  ReplyCheck check;      // with errnum 0: the verdict on the reply
  std::size_t size = 0;  // the reply's bytes in the buffer
};

// Waits for `events` (POLLIN, POLLOUT) on `fd` until `deadline`: 0 once ready (an error
// or hang-up counts as ready: the next call on the socket tells it), ETIMEDOUT at the
// deadline, ECANCELED when `wakeFd` (or -1) fires first, else the system's errno.
int AwaitSocket(int fd, short events, int wakeFd, std::chrono::steady_clock::time_point deadline);

// `fd` is a non-blocking connected socket; `wakeFd` (or -1) interrupts the wait.
Transfer Exchange(int fd, int wakeFd, std::chrono::steady_clock::time_point deadline,
                  const Expectation& request, std::span<const uint16_t> values, ReplyBuffer& reply);

}  // namespace tarvik::modbus
