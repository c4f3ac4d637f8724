// hotmelt-sim as any Modbus client sees it: hostile and truncated frames, several
// clients at once, its fault controls at start-up and on standard input, and its
// shutdown on a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>

#include "sim_process.h"

namespace tarvik::modbus::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// What came back on a raw connection after sending some bytes.
struct Reply {
  bool closed = false;
  Bytes bytes;
};

Reply Collect(int fd, std::size_t expected, milliseconds wait) {
  Reply r;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (r.bytes.size() < expected) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    uint8_t chunk[1024];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.insert(r.bytes.end(), chunk, chunk + n);
  }
  return r;
}

void Send(int fd, const Bytes& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// A request frame: transaction 1, unit 1, and `pdu` with the header's length to match.
Bytes Frame(const Bytes& pdu) {
  const std::size_t length = pdu.size() + 1;
  Bytes frame(6 + length);
  frame[1] = 1;
  frame[4] = static_cast<uint8_t>(length >> 8);
  frame[5] = static_cast<uint8_t>(length);
  frame[6] = 1;
  std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
  return frame;
}

// A write-multiple-registers PDU for `count` registers from 100.
Bytes WriteOf(int count) {
  Bytes pdu{16, 0, 100, 0, static_cast<uint8_t>(count), static_cast<uint8_t>(2 * count)};
  pdu.resize(pdu.size() + 2 * static_cast<std::size_t>(count));
  return pdu;
}

// `bytes` without its last `n`.
Bytes Cut(Bytes bytes, std::size_t n) {
  bytes.resize(bytes.size() - n);
  return bytes;
}

// The simulator still serves a well-behaved client, and its set temperatures are as
// they were.
void ExpectStillServing(SimProcess& sim) {
  ASSERT_TRUE(sim.Running());
  BareClient client(sim.Port());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Read(true, 0, 2), (std::vector<int>{2, 7}));
  EXPECT_EQ(client.Read(false, 100, 30), std::vector<int>(30, 160));
}

struct HostileCase {
  const char* name;
  Bytes bytes;
  // The exception code answered; 0: the connection is closed; -1: the frame is not
  // complete yet, so nothing happens.
  int exception;
};

TEST(HotmeltSim, SurvivesHostileFramesAndAnswersWhatItCan) {
  const std::string http = "GET / HTTP/1.1\r\nHost: unit\r\n\r\n";
  Bytes garbage(512);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 97 + 13);
  const HostileCase cases[] = {
      {"http request", Bytes(http.begin(), http.end()), 0},
      {"garbage", garbage, 0},
      {"header length 0", {0, 1, 0, 0, 0, 0, 1}, 0},
      {"header length 1", {0, 1, 0, 0, 0, 1, 1, 3}, 0},
      {"header length 255", {0, 1, 0, 0, 0, 255, 1, 3}, 0},
      {"header length 65535", {0, 1, 0, 0, 255, 255, 1, 3}, 0},
      {"protocol id not 0", {0, 1, 0x12, 0x34, 0, 6, 1, 3, 0, 100, 0, 2}, 0},
      {"function code alone", Frame({3}), 3},
      {"read with a short body", Frame({3, 0, 100}), 3},
      {"read with a long body", Frame({3, 0, 100, 0, 2, 0, 0}), 3},
      {"read 0 registers", Frame({3, 0, 100, 0, 0}), 3},
      {"read 126 registers", Frame({3, 0, 100, 0, 126}), 3},
      {"write 124 registers, a frame past 260 bytes", Frame(WriteOf(124)), 0},
      {"write 123 registers with a short body", Cut(Frame(WriteOf(123)), 2), -1},
      {"write and read 126 registers", Frame({23, 0, 100, 0, 126, 0, 100, 0, 1, 2, 0, 1}), 3},
      {"write and read writing 0", Frame({23, 0, 100, 0, 1, 0, 100, 0, 0, 0}), 3},
      {"read past the last register", Frame({3, 255, 255, 0, 2}), 2},
      {"read input registers past the map", Frame({4, 0, 1, 0, 2}), 2},
      {"write byte count beyond the frame", Frame({16, 0, 100, 0, 2, 200, 0, 1, 0, 2}), 3},
      {"write count against byte count", Frame({16, 0, 100, 0, 200, 4, 0, 1, 0, 2}), 3},
      {"write and read with a bad byte count", Frame({23, 0, 100, 0, 2, 0, 100, 0, 1, 9, 0, 1}), 3},
      {"write single register outside the map", Frame({6, 0, 0, 0, 1}), 2},
      {"unknown function", Frame({0x2B, 14, 1, 0}), 1},
      {"exception status function", Frame({7}), 1},
      {"an exception as a request", Frame({0x83, 2}), 0},
  };
  SimProcess sim;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectLoopback(sim.Port());
    ASSERT_GE(fd, 0);
    Send(fd, c.bytes);
    // An answer comes at once: libmodbus left to itself would sleep before some of them.
    const Reply reply = Collect(fd, 9, milliseconds(300));
    close(fd);
    if (c.exception <= 0) {
      EXPECT_EQ(reply.closed, c.exception == 0);
      EXPECT_TRUE(reply.bytes.empty());
    } else {
      ASSERT_EQ(reply.bytes.size(), 9u);
      EXPECT_EQ(reply.bytes[0], 0);  // the request's transaction id
      EXPECT_EQ(reply.bytes[1], 1);
      EXPECT_EQ(reply.bytes[7], (c.bytes[7] | 0x80) & 0xFF);
      EXPECT_EQ(reply.bytes[8], c.exception);
    }
    ExpectStillServing(sim);
  }
}

TEST(HotmeltSim, SurvivesTruncatedFramesFromClientsThatGoAway) {
  SimProcess sim;
  const Bytes whole = Frame({16, 0, 100, 0, 2, 4, 0, 1, 0, 2});
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    const int fd = ConnectLoopback(sim.Port());
    Send(fd, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    close(fd);
  }
  ExpectStillServing(sim);
}

TEST(HotmeltSim, AFrameInPiecesIsAnsweredAndHoldsUpNoOne) {
  SimProcess sim;
  const Bytes request = Frame({4, 0, 0, 0, 2});
  const int slow = ConnectLoopback(sim.Port());
  Send(slow, Bytes(request.begin(), request.begin() + 5));
  // While the slow client's frame is incomplete, others are served as ever.
  {
    BareClient other(sim.Port(), milliseconds(500));
    EXPECT_EQ(other.Read(true, 0, 2), (std::vector<int>{2, 7}));
  }
  Send(slow, Bytes(request.begin() + 5, request.end()));
  const Reply reply = Collect(slow, 13, milliseconds(1000));
  close(slow);
  EXPECT_EQ(reply.bytes, (Bytes{0, 1, 0, 0, 0, 7, 1, 4, 4, 0, 2, 0, 7}));
}

TEST(HotmeltSim, AnswersPipelinedRequestsInOrder) {
  SimProcess sim;
  Bytes burst;
  for (uint8_t id = 0; id < 50; ++id) {
    Bytes frame = Frame({4, 0, 0, 0, 2});
    frame[1] = id;
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  const int fd = ConnectLoopback(sim.Port());
  Send(fd, burst);
  const Reply reply = Collect(fd, 50 * 13, milliseconds(2000));
  close(fd);
  ASSERT_EQ(reply.bytes.size(), 50u * 13);
  for (uint8_t id = 0; id < 50; ++id) EXPECT_EQ(reply.bytes[id * 13 + 1], id);
}

TEST(HotmeltSim, AClientHasAtMost16AnswersPendingAndGetsTheRestInTurn) {
  Bytes burst;
  for (uint8_t id = 0; id < 40; ++id) {
    Bytes frame = Frame({4, 0, 0, 0, 2});
    frame[1] = id;
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  {
    // Every frame arrives at once; only 16 are taken in, the rest wait unread.
    SimProcess sim({"--latency", "600000"});
    const int fd = ConnectLoopback(sim.Port());
    Send(fd, burst);
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(3000);
    while (sim.Shown("requests") == "0" && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(sim.Shown("requests"), "16");
    close(fd);
  }
  {
    SimProcess sim({"--latency", "20"});
    const int fd = ConnectLoopback(sim.Port());
    Send(fd, burst);
    const Reply reply = Collect(fd, 40 * 13, milliseconds(3000));
    close(fd);
    ASSERT_EQ(reply.bytes.size(), 40u * 13);
    for (uint8_t id = 0; id < 40; ++id) EXPECT_EQ(reply.bytes[id * 13 + 1], id);
  }
}

TEST(HotmeltSim, WhenFullTheLongestSilentClientMakesRoom) {
  SimProcess sim;
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(ConnectLoopback(sim.Port()));
    ASSERT_GE(idle.back(), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(3000);
  while (sim.Shown("clients") != "64" && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(sim.Shown("clients"), "64");
  {
    BareClient client(sim.Port());
    EXPECT_EQ(client.Read(true, 0, 2), (std::vector<int>{2, 7}));
  }
  EXPECT_TRUE(Collect(idle[0], 1, milliseconds(1000)).closed) << "the first one to connect";
  for (int fd : idle) close(fd);
}

TEST(HotmeltSim, AClientThatNeverReadsItsAnswersIsClosedAndHoldsUpNoOne) {
  SimProcess sim;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(sim.Port());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Reads of 125 registers: each answer is 20 times its request. Without a bound on
  // the unread output the sim would either stall on this client or buffer without end.
  Bytes burst;
  for (int i = 0; i < 100; ++i) {
    const Bytes frame = Frame({3, 0, 100, 0, 125});
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    closed =
        send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
  }
  close(fd);
  EXPECT_TRUE(closed);
  ExpectStillServing(sim);
}

TEST(HotmeltSim, ServesSeveralClientsAtOnce) {
  SimProcess sim;
  std::vector<std::unique_ptr<BareClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<BareClient>(sim.Port()));
    ASSERT_TRUE(clients.back()->Connected());
  }
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      EXPECT_TRUE(clients[i]->Write(100 + static_cast<int>(i), {static_cast<uint16_t>(round)}));
      EXPECT_EQ(clients[(i + 1) % clients.size()]->Read(false, 100 + static_cast<int>(i), 1),
                (std::vector<int>{round}));
    }
  }
  EXPECT_EQ(sim.Shown("clients"), "8");
}

TEST(HotmeltSim, FaultControlsOnStandardInput) {
  SimProcess sim;
  struct Step {
    const char* command;
    const char* reply;
  };
  const Step steps[] = {
      {"version 3 65535", "ok version 3 65535"},
      {"settemp -20", "ok settemp -20"},
      {"latency 0", "ok latency 0"},
      {"exception 0", "ok exception 0"},
      {"  up  ", "ok up"},
      {"frobnicate",
       "error: unknown command \"frobnicate\"; commands: up, down, hang, latency "
       "MS, exception CODE, version A B, settemp V, show"},
      {"latency", "error: usage: latency MS (0 to 600000)"},
      {"latency -1", "error: usage: latency MS (0 to 600000)"},
      {"latency 10ms", "error: usage: latency MS (0 to 600000)"},
      {"exception 12", "error: usage: exception CODE (1 to 11, 0 to stop)"},
      {"version 1", "error: usage: version A B (each 0 to 65535)"},
      {"version 1 65536", "error: usage: version A B (each 0 to 65535)"},
      {"settemp 40000", "error: usage: settemp V (-32768 to 32767)"},
      {"down now", "error: usage: down"},
  };
  for (const Step& s : steps) EXPECT_EQ(sim.Command(s.command), s.reply);
  BareClient client(sim.Port());
  EXPECT_EQ(client.Read(true, 0, 2), (std::vector<int>{3, 65535}));
  EXPECT_EQ(client.Read(false, 100, 30), std::vector<int>(30, 65536 - 20));
  EXPECT_EQ(sim.Shown("version"), "3,65535");

  EXPECT_EQ(sim.Command("exception 11"), "ok exception 11");
  EXPECT_TRUE(client.Read(true, 0, 2).empty());
  EXPECT_EQ(client.Error(), EMBXGTAR);
  EXPECT_EQ(sim.Command("exception 0"), "ok exception 0");

  EXPECT_EQ(sim.Command("hang"), "ok hang");
  {
    BareClient hung(sim.Port(), milliseconds(200));
    EXPECT_TRUE(hung.Connected());
    EXPECT_TRUE(hung.Read(true, 0, 2).empty());
    EXPECT_EQ(hung.Error(), ETIMEDOUT);
  }
  EXPECT_EQ(sim.Command("down"), "ok down");
  EXPECT_EQ(sim.Shown("clients"), "0") << "down closes every connection";
  EXPECT_FALSE(BareClient(sim.Port()).Connected());
  EXPECT_EQ(sim.Command("up"), "ok up");
  EXPECT_EQ(BareClient(sim.Port()).Read(true, 0, 2), (std::vector<int>{3, 65535}));

  // A NUL is a byte of the line, and the line's bytes come back escaped.
  EXPECT_EQ(sim.Command(std::string("up\0 now", 7)),
            "error: unknown command \"up\\x00\"; commands: up, down, hang, latency MS, exception "
            "CODE, version A B, settemp V, show");
  // A line past 4096 bytes gets one answer and is dropped; the next one is read as ever.
  EXPECT_EQ(sim.Command(std::string(4096, 'x')).substr(0, 28), "error: unknown command \"xxxx");
  EXPECT_EQ(sim.Command(std::string(100000, 'x')),
            "error: a command line longer than 4096 bytes, dropped");
  EXPECT_EQ(sim.Command("latency 0"), "ok latency 0");
}

// A figure of the simulator's process from a "Name: value" file of /proc, by its name.
long long ProcField(pid_t pid, const std::string& file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string key;
  long long value = -1;
  while (in >> key >> value) {
    if (key == name + ":") return value;
  }
  return -1;
}
// Nanoseconds that the process has run on a CPU: the first figure of schedstat, finer
// than the clock ticks of stat, which a few milliseconds of work would not show.
long long CpuNanos(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

TEST(HotmeltSim, AnEndlessLineOnStandardInputIsDroppedOnceAndReadWithoutABusyLoop) {
  SimProcess sim({}, "/dev/zero");
  const pid_t pid = sim.Pid();

  // Its reading of NUL bytes measured from the first MiB on, past its start: a busy loop
  // would run on a CPU for the whole of the time it takes to read the next 4 MiB.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  auto readAtLeast = [&](long long bytes) {
    while (ProcField(pid, "io", "rchar") < bytes && Clock::now() < deadline) usleep(1000);
    return ProcField(pid, "io", "rchar") >= bytes;
  };
  ASSERT_TRUE(readAtLeast(1 << 20)) << "rchar " << ProcField(pid, "io", "rchar");
  const long long cpu0 = CpuNanos(pid);
  const auto wall0 = Clock::now();
  ASSERT_GE(cpu0, 0) << "no /proc/PID/schedstat";
  EXPECT_TRUE(readAtLeast(5 << 20)) << "rchar " << ProcField(pid, "io", "rchar");
  const long long cpu = CpuNanos(pid) - cpu0;
  const long long wall = std::chrono::nanoseconds(Clock::now() - wall0).count();
  EXPECT_LT(cpu, wall / 5) << "CPU " << cpu / 1000 << " us in " << wall / 1000 << " us";

  // It still serves, and it said once that it dropped the line: after the banner, that
  // answer and the word of its end are all it wrote.
  EXPECT_EQ(BareClient(sim.Port()).Read(true, 0, 2), (std::vector<int>{2, 7})) << sim.Banner();
  EXPECT_EQ(sim.ReadLine(), "error: a command line longer than 4096 bytes, dropped");
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_EQ(sim.ReadLine(), "hotmelt-sim stopped");
  EXPECT_EQ(sim.ReadLine(), "") << "more than one answer to the endless line";
}

TEST(HotmeltSim, FaultControlsAtStartUp) {
  {
    SimProcess sim({"--down"});
    EXPECT_EQ(sim.Banner(), "hotmelt-sim down on 127.0.0.1:" + std::to_string(sim.Port()));
    BareClient refused(sim.Port());
    EXPECT_FALSE(refused.Connected());
    EXPECT_EQ(refused.Error(), ECONNREFUSED);
    EXPECT_EQ(sim.Command("up"), "ok up");
    EXPECT_TRUE(BareClient(sim.Port()).Connected());
  }
  {
    SimProcess sim({"--version", "9", "8", "--settemp", "155", "--exception", "0"});
    BareClient client(sim.Port());
    EXPECT_EQ(client.Read(true, 0, 2), (std::vector<int>{9, 8}));
    EXPECT_EQ(client.Read(false, 100, 30), std::vector<int>(30, 155));
  }
  {
    const std::string map =
        ::testing::TempDir() + "hotmelt_sim_map_" + std::to_string(getpid()) + ".txt";
    std::ofstream(map) << "Unit\\Version holding 0 2 uint16\nUnit\\SetTemp holding 500 20 int16\n";
    SimProcess sim({"--register-map", map});
    BareClient client(sim.Port());
    EXPECT_EQ(client.Read(false, 0, 2), (std::vector<int>{2, 7}));
    EXPECT_EQ(client.Read(false, 500, 20), std::vector<int>(20, 160));
    EXPECT_TRUE(client.Read(true, 0, 2).empty()) << "this map has no input registers";
    std::remove(map.c_str());
  }
}

class HotmeltSimSignal : public ::testing::TestWithParam<int> {};

TEST_P(HotmeltSimSignal, ShutsDownCleanly) {
  SimProcess sim({"--latency", "5000"});
  BareClient client(sim.Port());
  ASSERT_TRUE(client.Connected());
  // A request waits for its answer while the signal comes.
  const Bytes request = Frame({4, 0, 0, 0, 2});
  ASSERT_EQ(send(modbus_get_socket(client.Ctx()), request.data(), request.size(), 0), 12);
  EXPECT_EQ(sim.Stop(GetParam()), 0);
  EXPECT_EQ(sim.ReadLine(), "hotmelt-sim stopped");
}

INSTANTIATE_TEST_SUITE_P(Signals, HotmeltSimSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

}  // namespace
}  // namespace tarvik::modbus::testing
