/*
 * Carries one request over a non-blocking socket: the frame is sent, reply bytes are gathered
 * until a whole frame is there, and the result is checked. Both phases try the socket call and
 * leave the waiting to one poll helper, so the same deadline and wake descriptor bound them.
 */
#include "components/modbus/modbus_transfer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tarvik::modbus {
using Clock = std::chrono::steady_clock;

int AwaitSocket(int fd, short events, int wakeFd, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so that a remainder of 0.4 ms polls for 1 ms instead of spinning with a timeout
    // of 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    // The cap keeps the value within poll's int; a longer wait just goes round the loop again.
    const int rc = poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    // Tested first, so an interruption wins over a ready socket. With a wakeFd of -1, poll ignores
    // the entry and leaves revents 0.
    if (fds[1].revents != 0) return ECANCELED;
    if (fds[0].revents != 0) return 0;
  }
}

Transfer Exchange(int fd, int wakeFd, Clock::time_point deadline, const Expectation& request,
                  std::span<const uint16_t> values, ReplyBuffer& reply) {
  Transfer t;
  uint8_t frame[kMaxFrame];
  const std::size_t size = BuildRequest(request, values, frame);
  for (std::size_t sent = 0; sent < size;) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE, where SIGPIPE could end the process.
    const ssize_t n = send(fd, frame + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if ((t.errnum = AwaitSocket(fd, POLLOUT, wakeFd, deadline)) != 0) return t;
    } else if (errno != EINTR) {
      t.errnum = errno;
      return t;
    }
  }

  std::size_t have = 0;
  for (;;) {
    // Whole once the header has come and the bytes it announces; a length no frame
    // can have is judged at once rather than waited for.
    const std::size_t announced = AnnouncedFrameSize({reply.data(), have});
    if (announced != 0 && (have >= announced || announced > kMaxFrame)) break;
    if ((t.errnum = AwaitSocket(fd, POLLIN, wakeFd, deadline)) != 0) return t;
    const ssize_t n = recv(fd, reply.data() + have, reply.size() - have, MSG_DONTWAIT);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      if (have == reply.size()) break;
    } else if (n == 0) {
      if (have == 0) {
        t.errnum = ECONNRESET;
      } else {
        t.check.fault = "Invalid reply: length: the connection closed after " +
                        std::to_string(have) + " bytes of the reply";
      }
      return t;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      t.errnum = errno;
      return t;
    }
  }
  t.size = have;
  t.check = CheckReply(request, {reply.data(), have});
  return t;
}

}  // namespace tarvik::modbus
