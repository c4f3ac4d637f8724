// Replies that do not answer their request: the checker over bytes, and the device
// server against a hostile unit (one thread on a raw socket) that answers a request
// wrongly on purpose. A wrong reply is error 20009 naming the failed check, its value
// is never used, and the connection is made anew.
#include "components/modbus/reply_check.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "components/modbus/modbus_data_access.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// What the unit does to its reply, once: change its bytes, and whether to close the
// connection after sending them.
struct Mischief {
  std::function<void(Bytes&)> change;
  bool closeAfter = false;
};

// Rewrites the length field, high byte first, to count what follows the first six bytes: a 13-byte
// frame gets 7. The frame must already hold six bytes, or the subtraction wraps.
void SetLength(Bytes& frame) {
  const std::size_t after = frame.size() - 6;
  frame[4] = static_cast<uint8_t>(after >> 8);
  frame[5] = static_cast<uint8_t>(after);
}

// A Modbus TCP unit on a loopback port: it answers reads with registers 100, 101, ...
// and writes with their echo, and spoils the first reply it sends as told.
class HostileUnit {
 public:
  explicit HostileUnit(Mischief mischief) : mischief_(std::move(mischief)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 8);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostileUnit() {
    stop_ = true;
    // Only after the join may this thread touch clients_, which has no lock. The wait is short
    // because poll gives up after 20 ms and Serve then sees stop_.
    thread_.join();
    for (auto& [fd, _] : clients_) close(fd);
    close(listener_);
  }
  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_; }

 private:
  // The request must be a whole frame of at least 12 bytes: function at 7, start address at 8 and
  // 9, register count at 10 and 11. A read's address is ignored, so its values start at 100
  // wherever it begins.
  static Bytes Answer(const Bytes& request) {
    const uint8_t function = request[7];
    const int count = (request[10] << 8) | request[11];
    Bytes reply;
    reply.reserve(260);  // the largest frame
    reply.assign(request.begin(), request.begin() + 8);
    if (function == 16) {
      reply.insert(reply.end(), request.begin() + 8, request.begin() + 12);
    } else {
      reply.push_back(static_cast<uint8_t>(2 * count));
      for (int i = 0; i < count; ++i) {
        reply.push_back(0);
        reply.push_back(static_cast<uint8_t>(100 + i));
      }
    }
    SetLength(reply);
    return reply;
  }

  // The poll set is rebuilt on each pass because clients come and go, and the loop walks fds
  // because Receive may erase from clients_. Accepting comes first, while the descriptors in fds
  // are still open, so a new client cannot get the number of one closed later in the pass.
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& [fd, _] : clients_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents != 0) {
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          clients_[c];
          ++accepted_;
        }
      }
      for (std::size_t k = 1; k < fds.size(); ++k) {
        if (fds[k].revents != 0) Receive(fds[k].fd);
      }
    }
  }

  void Receive(int fd) {
    // A reference into the map, dead once the entry is erased, which is why both erasures below
    // are followed by a return.
    Bytes& in = clients_[fd];
    uint8_t chunk[512];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      close(fd);
      clients_.erase(fd);
      return;
    }
    in.insert(in.end(), chunk, chunk + n);
    // TCP keeps no frame borders: one chunk may hold several requests or part of one. Whole frames
    // are answered in order and the rest stays in the buffer; a size of 0 ends the loop until more
    // bytes arrive.
    for (std::size_t size; (size = AnnouncedFrameSize(in)) != 0 && in.size() >= size;) {
      Bytes reply = Answer(Bytes(in.begin(), in.begin() + size));
      in.erase(in.begin(), in.begin() + size);
      // The flag belongs to the unit, not to a connection, so the reply after a reconnection is
      // honest.
      const bool spoil = !spoiled_;
      spoiled_ = true;
      if (spoil) mischief_.change(reply);
      // The client may already have hung up; MSG_NOSIGNAL turns that into a failed send rather
      // than a SIGPIPE that would end the test program.
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (spoil && mischief_.closeAfter) {
        close(fd);
        clients_.erase(fd);
        return;
      }
    }
  }

  Mischief mischief_;
  int listener_ = -1;
  uint16_t port_ = 0;
  // Atomic, like accepted_, because the test's thread and the serving one share it; spoiled_ is
  // used by the serving thread alone.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  bool spoiled_ = false;
  std::map<int, Bytes> clients_;
  std::thread thread_;
};

struct BadReplyCase {
  const char* name;
  Mischief mischief;
  const char* description;
};

// Each change starts from the honest reply to the first read, 13 bytes for two registers:
// transaction 0 1, protocol 0 0, length 0 7, unit 1, function 4, byte count 4, data 0 100 0 101.
const BadReplyCase kBadReplies[] = {
    // A gateway that answers with the id of another unit, or its own.
    {"unit_id", {[](Bytes& r) { r[6] = 2; }}, "Invalid reply: unit id 2, not 1"},
    {"length_ffff",
     {[](Bytes& r) { r[4] = r[5] = 0xFF; }},
     "Invalid reply: length 65535, but the bytes after it are 7"},
    {"transaction_id", {[](Bytes& r) { ++r[1]; }}, "Invalid reply: transaction id 2, not 1"},
    {"function", {[](Bytes& r) { r[7] = 3; }}, "Invalid reply: function 3, not 4"},
    {"byte_count", {[](Bytes& r) { r[8] = 6; }}, "Invalid reply: byte count 6, not 4"},
    {"truncated",
     {[](Bytes& r) {
       // One register is lost, leaving 11 bytes, and the length is set to 5 to match, so only the
       // byte count of 4 gives it away.
       r.resize(r.size() - 2);
       SetLength(r);
     }},
     "Invalid reply: byte count 4, but the data bytes are 2"},
    {"cut_off",
     {[](Bytes& r) { r.resize(r.size() - 2); }, /*closeAfter=*/true},
     "Invalid reply: length: the connection closed after 11 bytes of the reply"},
    {"over_long",
     {[](Bytes& r) {
       r.insert(r.end(), {0, 9});
       SetLength(r);
     }},
     "Invalid reply: byte count 4, but the data bytes are 6"},
    {"trailing_bytes",
     {[](Bytes& r) {
       r.insert(r.end(), {0, 4, 0, 0});
     }},
     "Invalid reply: length 7, but the bytes after it are 11"},
    {"exception_code_0",
     {[](Bytes& r) {
       // Cut to an exception's nine bytes: function 4 becomes 0x84 and the length 3, so the code 0
       // is all that is wrong.
       r.resize(9);
       r[7] |= 0x80;
       r[8] = 0;
       SetLength(r);
     }},
     "Invalid exception code"},
};

class BadReplies : public ::testing::TestWithParam<BadReplyCase> {};

// Two reads on one access object: the first meets the spoiled reply, the second must reconnect by
// itself. Two connections, counted at both ends, show that there was exactly one reconnection.
TEST_P(BadReplies, AreRefusedAndTheConnectionIsMadeAnew) {
  const BadReplyCase& c = GetParam();
  HostileUnit unit(c.mischief);
  ModbusConfig config;
  config.port = unit.Port();
  ModbusDataAccess access(config);
  access.Start();
  try {
    const Variant used = access.ValueWithTimeout("HotmeltTest\\Version", 2);
    ADD_FAILURE() << "taken: " << used.ToString();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Number(), err::kBadReply);
    EXPECT_EQ(e.Description(), c.description);
  }
  // The next request, on a new connection, gets its own answer.
  const Variant v = access.ValueWithTimeout("HotmeltTest\\Version", 2);
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.Array().At({0}).ToLong(), 100);
  EXPECT_EQ(v.Array().At({1}).ToLong(), 101);
  EXPECT_EQ(unit.Accepted(), 2);
  EXPECT_EQ(access.Link().Connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(HostileUnit, BadReplies, ::testing::ValuesIn(kBadReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// The checker alone on the reply to a write of 30 registers from 100, and exceptions.
TEST(CheckReply, WriteEchoesAndExceptionsAreJudgedByEveryField) {
  const Expectation write{7, 1, kWriteMultipleRegisters, 100, 30};
  const Bytes good{0, 7, 0, 0, 0, 6, 1, 0x10, 0, 100, 0, 30};
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    ReplyCheck::Outcome outcome;
    const char* fault;
  };
  // An exception carries the function with its top bit set: 0x10 becomes 0x90, while 0x83 belongs
  // to function 3. The exception rows keep their length field correct, so that the code, the
  // function or the PDU size decides.
  const Case cases[] = {
      {"echo", [](Bytes&) {}, ReplyCheck::Outcome::Answer, ""},
      {"address", [](Bytes& r) { r[9] = 101; }, ReplyCheck::Outcome::Invalid,
       "Invalid reply: address 101, not 100"},
      {"count", [](Bytes& r) { r[11] = 29; }, ReplyCheck::Outcome::Invalid,
       "Invalid reply: register count 29, not 30"},
      {"protocol", [](Bytes& r) { r[3] = 1; }, ReplyCheck::Outcome::Invalid,
       "Invalid reply: protocol id 1, not 0"},
      {"header only", [](Bytes& r) { r.resize(7); }, ReplyCheck::Outcome::Invalid,
       "Invalid reply: length: frame bytes 7, at least 8"},
      {"exception 6", [](Bytes& r) { r = {0, 7, 0, 0, 0, 3, 1, 0x90, 6}; },
       ReplyCheck::Outcome::Exception, ""},
      {"exception 12", [](Bytes& r) { r = {0, 7, 0, 0, 0, 3, 1, 0x90, 12}; },
       ReplyCheck::Outcome::Invalid, "Invalid exception code"},
      {"exception of another function", [](Bytes& r) { r = {0, 7, 0, 0, 0, 3, 1, 0x83, 2}; },
       ReplyCheck::Outcome::Invalid, "Invalid reply: function 131, not 16"},
      {"long exception", [](Bytes& r) { r = {0, 7, 0, 0, 0, 4, 1, 0x90, 2, 0}; },
       ReplyCheck::Outcome::Invalid, "Invalid reply: length: exception PDU bytes 3, not 2"},
  };
  for (const Case& c : cases) {
    Bytes reply = good;
    c.change(reply);
    const ReplyCheck check = CheckReply(write, reply);
    EXPECT_EQ(check.outcome, c.outcome) << c.name;
    EXPECT_EQ(check.fault, c.fault) << c.name;
    if (c.outcome == ReplyCheck::Outcome::Exception) {
      EXPECT_EQ(check.exceptionCode, 6);
    }
  }
}

}  // namespace
}  // namespace tarvik::modbus
