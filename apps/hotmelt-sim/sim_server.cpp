#include "sim_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/line_splitter.h"
#include "request_check.h"

namespace hotmelt {
namespace {

using tarvik::modbus::RegisterItem;
using tarvik::modbus::RegisterKind;

// More clients than a panel ever opens. A connection beyond it takes the place of the
// client that has been silent longest: a panel that restarts leaves dead connections
// behind, and they must not lock out the new one.
constexpr std::size_t kMaxClients = 64;
// A real unit serves one request at a time per connection; with a latency, a client
// that pipelines gets this many answers queued, and its input is not read until they
// go out, so that its requests wait in its own socket buffers and not in ours.
constexpr int kMaxPendingPerClient = 16;
// Without a descriptor to accept with, a waiting connection keeps the listener readable;
// it is then left alone this long rather than polled in a tight loop.
constexpr std::chrono::milliseconds kListenerPause{100};
// A command line is a few words; a longer one is nonsense and is not kept.
constexpr std::size_t kMaxCommandLine = 4096;
// While a line past the bound is skipped, the command input is read once per pause and
// no faster: an input without line ends (/dev/zero) is always readable, and taking it
// as fast as it comes would keep a core busy for nothing.
constexpr std::chrono::milliseconds kSkipPause{10};
constexpr std::size_t kCommandReadSize = 64 * 1024;

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Up:
      return "up";
    case Mode::Down:
      return "down";
    case Mode::Hang:
      return "hang";
  }
  return "?";
}

// The register range [first, end) that the map's items of `kind` cover, or {0, 0}.
std::pair<int, int> Span(const tarvik::modbus::RegisterMap& map, RegisterKind kind) {
  int first = std::numeric_limits<int>::max();
  int end = 0;
  for (const auto& [name, item] : map) {
    if (item.kind != kind) continue;
    first = std::min<int>(first, item.address);
    end = std::max<int>(end, item.address + item.count);
  }
  return end == 0 ? std::pair{0, 0} : std::pair{first, end};
}

}  // namespace

SimServer::SimServer(Options options) : options_(std::move(options)) {
  const RegisterItem* version = nullptr;
  const RegisterItem* setTemp = nullptr;
  for (const auto& [name, item] : options_.registers) {
    if (EndsWith(name, "\\Version")) version = &item;
    if (EndsWith(name, "\\SetTemp")) setTemp = &item;
  }
  if (version == nullptr || version->count < 2) {
    throw std::runtime_error("the register map has no \\Version item of at least 2 registers");
  }
  if (setTemp == nullptr) throw std::runtime_error("the register map has no \\SetTemp item");
  version_ = *version;
  setTemp_ = *setTemp;

  const auto [holdingFirst, holdingEnd] = Span(options_.registers, RegisterKind::Holding);
  const auto [inputFirst, inputEnd] = Span(options_.registers, RegisterKind::Input);
  mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, holdingFirst, holdingEnd - holdingFirst,
                                              inputFirst, inputEnd - inputFirst);
  ctx_ = modbus_new_tcp("127.0.0.1", 0);
  if (mapping_ == nullptr || ctx_ == nullptr) {
    throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
  }
  // libmodbus sleeps its response timeout before some exception answers; the frames
  // that lead there are answered before it is reached, and should one slip through,
  // the sleep is a microsecond.
  modbus_set_response_timeout(ctx_, 0, 1);
  Register(version_, 0) = options_.version[0];
  Register(version_, 1) = options_.version[1];
  for (int i = 0; i < setTemp_.count; ++i) {
    Register(setTemp_, i) = static_cast<uint16_t>(options_.setTemp);
  }
  // Held in reserve: when the descriptors run out, closing it lets one waiting
  // connection be accepted and closed, instead of the listener staying readable.
  spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Bind();
  if (options_.mode != Mode::Down) Listen();
}

SimServer::~SimServer() {
  CloseAllClients();
  if (listenFd_ >= 0) close(listenFd_);
  if (spareFd_ >= 0) close(spareFd_);
  if (ctx_ != nullptr) modbus_free(ctx_);  // its socket is always a client's, closed above
  if (mapping_ != nullptr) modbus_mapping_free(mapping_);
}

uint16_t& SimServer::Register(const RegisterItem& item, int index) {
  if (item.kind == RegisterKind::Holding) {
    return mapping_->tab_registers[item.address - mapping_->start_registers + index];
  }
  return mapping_->tab_input_registers[item.address - mapping_->start_input_registers + index];
}

void SimServer::Log(const std::string& text) const {
  if (options_.verbose) std::fprintf(stderr, "hotmelt-sim: %s\n", text.c_str());
}

// A bound socket that does not listen refuses every connection, so "down" keeps the port
// bound (no other program takes it meanwhile) and "up" merely listens on it again.
void SimServer::Bind() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* address = nullptr;
  const std::string port = std::to_string(boundPort_ != 0 ? boundPort_ : options_.port);
  if (int rc = getaddrinfo(options_.listen.c_str(), port.c_str(), &hints, &address); rc != 0) {
    throw std::runtime_error("cannot listen on " + options_.listen + ": " + gai_strerror(rc));
  }
  int fd = socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, address->ai_addr, address->ai_addrlen) != 0) {
    const int e = errno;
    if (fd >= 0) close(fd);
    freeaddrinfo(address);
    throw std::runtime_error("cannot bind " + options_.listen + " port " + port + ": " +
                             std::strerror(e));
  }
  family_ = address->ai_family;
  freeaddrinfo(address);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  boundPort_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  listenFd_ = fd;
  listening_ = false;
}

void SimServer::Listen() {
  if (listening_) return;
  // After a "down" whose bind failed there is no socket yet; this bind throws again if
  // the port is still taken, and the command says so.
  if (listenFd_ < 0) Bind();
  if (listen(listenFd_, 16) != 0) {
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  }
  listening_ = true;
}

void SimServer::StopListening() {
  if (!listening_) return;
  close(listenFd_);
  listenFd_ = -1;
  listening_ = false;
  Bind();
}

std::string SimServer::Address() const {
  const std::string host = family_ == AF_INET6 ? "[" + options_.listen + "]" : options_.listen;
  return host + ":" + std::to_string(boundPort_);
}

void SimServer::CloseClient(long id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  close(it->second.fd);
  clients_.erase(it);
  std::erase_if(pending_, [id](const auto& p) { return p.second.client == id; });
  Log("client " + std::to_string(id) + " closed");
}

void SimServer::CloseAllClients() {
  while (!clients_.empty()) CloseClient(clients_.begin()->first);
}

void SimServer::EvictIdlest() {
  auto idlest = std::min_element(
      clients_.begin(), clients_.end(),
      [](const auto& a, const auto& b) { return a.second.lastActive < b.second.lastActive; });
  if (idlest == clients_.end()) return;
  Log("too many clients, the longest silent one makes room");
  CloseClient(idlest->first);
}

void SimServer::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      const int e = errno;
      if (spareFd_ >= 0) {
        close(spareFd_);
        fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) close(fd);
        spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
      if (spareFd_ < 0) listenerPausedUntil_ = Clock::now() + kListenerPause;
      Log(std::string("connection refused: ") + std::strerror(e));
      return;
    }
    if (fd < 0) return;  // EAGAIN, or a connection that vanished before it was taken
    if (clients_.size() >= kMaxClients) EvictIdlest();
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++connections_;
    const long id = nextClient_++;
    clients_.emplace(id, Client{fd, {}, 0, Clock::now()});
    Log("client " + std::to_string(id) + " connected");
  }
}

void SimServer::Receive(long id) {
  Client& client = clients_.at(id);
  uint8_t chunk[4096];
  const ssize_t n = recv(client.fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    CloseClient(id);
    return;
  }
  client.received.insert(client.received.end(), chunk, chunk + n);
  client.lastActive = Clock::now();
  Serve(id);
}

bool SimServer::Saturated(const Client& client) const {
  return options_.latencyMs > 0 && client.pending >= kMaxPendingPerClient;
}

// Takes the complete frames from the client's input, as many as it may have pending.
void SimServer::Serve(long id) {
  std::size_t used = 0;
  for (;;) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;  // answering closed it
    Client& client = it->second;
    if (Saturated(client)) break;
    const std::span<const uint8_t> rest(client.received.data() + used,
                                        client.received.size() - used);
    const long length = FrameLength(rest);
    if (length < 0) {
      Log("client " + std::to_string(id) + " sent a malformed header");
      CloseClient(id);
      return;
    }
    if (length == 0) break;
    std::vector<uint8_t> frame(rest.begin(), rest.begin() + length);
    used += static_cast<std::size_t>(length);
    ++requests_;
    if (options_.mode == Mode::Hang) continue;
    if (options_.latencyMs > 0) {
      pending_.emplace(Clock::now() + std::chrono::milliseconds(options_.latencyMs),
                       Pending{id, std::move(frame)});
      ++client.pending;
      continue;
    }
    Answer(id, frame);
  }
  Client& client = clients_.at(id);
  client.received.erase(client.received.begin(), client.received.begin() + static_cast<long>(used));
}

void SimServer::Answer(long id, const std::vector<uint8_t>& frame) {
  auto it = clients_.find(id);
  if (it == clients_.end() || options_.mode != Mode::Up) return;
  const Verdict verdict = CheckRequest(frame);
  if (verdict == Verdict::Close) {
    Log("client " + std::to_string(id) + " sent something that is no request");
    CloseClient(id);
    return;
  }
  // libmodbus builds the answer to the frame in a buffer of its own; the frame is
  // copied into one of the largest size so that no field can make it read past the end.
  uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH] = {};
  std::copy(frame.begin(), frame.end(), request);
  modbus_set_socket(ctx_, it->second.fd);
  int rc = 0;
  if (options_.exception != 0) {
    rc = modbus_reply_exception(ctx_, request, static_cast<unsigned>(options_.exception));
  } else if (verdict == Verdict::Answer) {
    rc = modbus_reply(ctx_, request, static_cast<int>(frame.size()), mapping_);
  } else {
    rc = modbus_reply_exception(ctx_, request,
                                verdict == Verdict::IllegalFunction
                                    ? MODBUS_EXCEPTION_ILLEGAL_FUNCTION
                                    : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  }
  modbus_set_socket(ctx_, -1);
  it->second.lastActive = Clock::now();
  if (rc < 0) {
    // The client does not take its answers (it is gone, or it does not read them):
    // the socket is non-blocking, so a full send buffer fails the send, and that
    // buffer is all the output a client may leave unread.
    Log("client " + std::to_string(id) + " not answered: " + modbus_strerror(errno));
    CloseClient(id);
  }
}

void SimServer::AnswerDue() {
  const auto now = Clock::now();
  while (!pending_.empty() && pending_.begin()->first <= now) {
    Pending p = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    auto it = clients_.find(p.client);
    if (it == clients_.end()) continue;
    --it->second.pending;
    Answer(p.client, p.frame);
    // Frames that waited for room are taken now.
    it = clients_.find(p.client);
    if (it != clients_.end() && !it->second.received.empty()) Serve(p.client);
  }
}

std::string SimServer::Show() {
  std::string out = std::string("ok mode=") + ModeName(options_.mode) +
                    " latency=" + std::to_string(options_.latencyMs) +
                    " exception=" + std::to_string(options_.exception) + " address=" + Address() +
                    " clients=" + std::to_string(clients_.size()) +
                    " connections=" + std::to_string(connections_) +
                    " requests=" + std::to_string(requests_) + " version=";
  out += std::to_string(Register(version_, 0)) + "," + std::to_string(Register(version_, 1)) +
         " settemp=";
  for (int i = 0; i < setTemp_.count; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(static_cast<int16_t>(Register(setTemp_, i)));
  }
  return out;
}

std::string SimServer::Execute(std::string_view line) {
  auto parsed = ParseCommand(line);
  if (auto* error = std::get_if<std::string>(&parsed)) return "error: " + *error;
  const Command c = std::get<Command>(parsed);
  try {
    switch (c.action) {
      case Action::Up:
      case Action::Hang:
        Listen();
        options_.mode = c.action == Action::Up ? Mode::Up : Mode::Hang;
        return std::string("ok ") + ModeName(options_.mode);
      case Action::Down:
        options_.mode = Mode::Down;
        CloseAllClients();
        StopListening();
        return "ok down";
      case Action::Latency:
        options_.latencyMs = c.a;
        return "ok latency " + std::to_string(c.a);
      case Action::Exception:
        options_.exception = c.a;
        return "ok exception " + std::to_string(c.a);
      case Action::Version:
        Register(version_, 0) = static_cast<uint16_t>(c.a);
        Register(version_, 1) = static_cast<uint16_t>(c.b);
        return "ok version " + std::to_string(c.a) + " " + std::to_string(c.b);
      case Action::SetTemp:
        for (int i = 0; i < setTemp_.count; ++i) Register(setTemp_, i) = static_cast<uint16_t>(c.a);
        return "ok settemp " + std::to_string(c.a);
      case Action::Show:
        return Show();
    }
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "error: unhandled command";
}

void SimServer::Run(int stopFd, int commandsFd, std::FILE* out) {
  auto reply = [out](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  };
  // Each complete line is run and answered by one line; a line past kMaxCommandLine gets
  // one answer and is skipped up to its end. A NUL byte is a byte of the line like any
  // other. A last line without its end is not run.
  tarvik::common::LineSplitter commands(
      [this, &reply](std::string line) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) reply(Execute(line));
      },
      [&reply] {
        reply("error: a command line longer than " + std::to_string(kMaxCommandLine) +
              " bytes, dropped");
      },
      kMaxCommandLine);
  std::vector<char> buffer(kCommandReadSize);
  auto commandsPausedUntil = Clock::time_point{};
  std::vector<pollfd> fds;
  std::vector<long> ids;
  for (;;) {
    fds.clear();
    ids.clear();
    const auto now = Clock::now();
    const bool commandsPaused = now < commandsPausedUntil;
    const bool paused = now < listenerPausedUntil_;
    fds.push_back({stopFd, POLLIN, 0});
    // A negative fd is ignored by poll.
    fds.push_back({commandsPaused ? -1 : commandsFd, POLLIN, 0});
    fds.push_back({listening_ && !paused ? listenFd_ : -1, POLLIN, 0});
    for (const auto& [id, client] : clients_) {
      // A negative descriptor is skipped by poll: a saturated client is not read.
      fds.push_back({Saturated(client) ? -1 : client.fd, POLLIN, 0});
      ids.push_back(id);
    }
    auto wake = Clock::time_point::max();
    if (!pending_.empty()) wake = pending_.begin()->first;
    if (paused) wake = std::min(wake, listenerPausedUntil_);
    if (commandsPaused && commandsFd >= 0) wake = std::min(wake, commandsPausedUntil);
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
      timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 60000));
    }
    const int rc = poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno != EINTR) throw std::runtime_error(std::strerror(errno));
    if (rc < 0) continue;
    if (fds[0].revents != 0) return;
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      const ssize_t n = read(commandsFd, buffer.data(), buffer.size());
      if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        // The commands ended; the unit goes on. A failing read is the terminal of a
        // background job (SIGTTIN is ignored, so the read fails with EIO).
        if (n < 0) {
          std::fprintf(stderr, "hotmelt-sim: no more commands: %s\n", std::strerror(errno));
        }
        commandsFd = -1;
      } else if (n > 0) {
        commands.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (commands.Dropping()) commandsPausedUntil = Clock::now() + kSkipPause;
      }
    }
    if (listening_ && fds[2].fd >= 0 && fds[2].revents != 0) Accept();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (fds[i + 3].revents != 0 && clients_.contains(ids[i])) Receive(ids[i]);
    }
    AnswerDue();
  }
}

}  // namespace hotmelt
