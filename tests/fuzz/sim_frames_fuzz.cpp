// The simulator's frame handling: the bytes a client sends are cut into frames, each
// frame is checked, and libmodbus answers those the check lets through, as the simulator
// does for one client. Frame lengths stay within the bytes received and the largest
// frame; every answer carries the request's transaction and unit id; a frame the check
// passes is never one that libmodbus refuses for its counts (it would sleep and flush
// the socket first), and a frame it refuses gets the exception it names.
#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "request_check.h"

using tarvik::fuzz::Check;

namespace {

// The simulator's unit with the default register map: 2 input registers from 0 and 30
// holding registers from 100; the answers go into one end of a socket pair.
class Unit {
 public:
  Unit()
      : ctx_(modbus_new_tcp("127.0.0.1", 0)),
        mapping_(modbus_mapping_new_start_address(0, 0, 0, 0, 100, 30, 0, 2)) {
    Check(ctx_ != nullptr && mapping_ != nullptr, "libmodbus setup failed");
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_) == 0, "socketpair failed");
    modbus_set_response_timeout(ctx_, 0, 1);
  }
  ~Unit() {
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
    modbus_mapping_free(mapping_);
    close(fds_[0]);
    close(fds_[1]);
  }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // The answer to `frame` under `verdict`, as the simulator gives it.
  std::vector<uint8_t> GetAnswer(std::span<const uint8_t> frame, hotmelt::Verdict verdict) {
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH] = {};
    std::copy(frame.begin(), frame.end(), request);
    modbus_set_socket(ctx_, fds_[0]);
    int rc = 0;
    if (verdict == hotmelt::Verdict::Answer) {
      rc = modbus_reply(ctx_, request, static_cast<int>(frame.size()), mapping_);
    } else {
      rc = modbus_reply_exception(ctx_, request,
                                  verdict == hotmelt::Verdict::IllegalFunction
                                      ? MODBUS_EXCEPTION_ILLEGAL_FUNCTION
                                      : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    }
    modbus_set_socket(ctx_, -1);
    Check(rc > 0, std::string("libmodbus built no answer: ") + modbus_strerror(errno));
    std::vector<uint8_t> out(MODBUS_TCP_MAX_ADU_LENGTH * 2);
    const ssize_t n = recv(fds_[1], out.data(), out.size(), 0);
    Check(n == rc, "the answer sent is not the answer built");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  modbus_t* ctx_;
  modbus_mapping_t* mapping_;
  int fds_[2] = {-1, -1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Unit unit;
  std::span<const uint8_t> rest(data, size);
  for (;;) {
    const long length = hotmelt::FrameLength(rest);
    if (length <= 0) return 0;  // more bytes needed, or the connection is closed
    Check(length >= static_cast<long>(hotmelt::kHeaderLength) + 1 &&
              length <= static_cast<long>(hotmelt::kMaxFrameLength) &&
              static_cast<std::size_t>(length) <= rest.size(),
          "a frame length of " + std::to_string(length) + " from " + std::to_string(rest.size()) +
              " bytes");
    const std::span<const uint8_t> frame = rest.first(static_cast<std::size_t>(length));
    rest = rest.subspan(static_cast<std::size_t>(length));
    const hotmelt::Verdict verdict = hotmelt::CheckRequest(frame);
    if (verdict == hotmelt::Verdict::Close) return 0;

    const std::vector<uint8_t> reply = unit.GetAnswer(frame, verdict);
    Check(reply.size() >= hotmelt::kHeaderLength + 2, "an answer without a PDU");
    Check(std::equal(frame.begin(), frame.begin() + 4, reply.begin()) && reply[6] == frame[6],
          "an answer with another transaction, protocol or unit id");
    Check((reply[4] << 8 | reply[5]) == static_cast<int>(reply.size()) - 6,
          "an answer whose length field does not fit it");
    const uint8_t function = frame[hotmelt::kHeaderLength];
    const uint8_t answered = reply[hotmelt::kHeaderLength];
    Check((answered & 0x7F) == function, "an answer to another function");
    const bool exception = (answered & 0x80) != 0;
    const uint8_t code = reply[hotmelt::kHeaderLength + 1];
    switch (verdict) {
      case hotmelt::Verdict::Answer:
        Check(!exception || code != MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE,
              "libmodbus refused the counts of a frame the check passed, function " +
                  std::to_string(function));
        break;
      case hotmelt::Verdict::IllegalFunction:
        Check(exception && code == MODBUS_EXCEPTION_ILLEGAL_FUNCTION, "not illegal function");
        break;
      default:
        Check(exception && code == MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, "not illegal data value");
        break;
    }
  }
}
