#include "components/modbus/modbus_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "components/modbus/modbus_errors.h"
#include "components/modbus/modbus_transfer.h"

namespace tarvik::modbus {
namespace {

using std::chrono::milliseconds;

// Whether an idle connection is no longer fit to send on: the unit closed or reset it
// (it restarted, or dropped an idle client), or sent bytes that no request asked for.
// One system call, the only one a request makes beyond its transfer.
bool Stale(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

// The item that tells whether a silent unit answers again: the map's Version item (the
// heartbeat's own), else its first item.
RegisterRequest ProbeOf(const RegisterMap& map) {
  auto it = std::find_if(map.begin(), map.end(), [](const auto& entry) {
    const std::string& name = entry.first;
    return name.size() >= 8 && name.compare(name.size() - 8, 8, "\\Version") == 0;
  });
  if (it == map.end()) it = map.begin();
  if (it != map.end()) return RegisterRequest::ReadOf(it->second);
  RegisterRequest probe;
  probe.count = 0;  // no map: a connection made is all there is to check
  return probe;
}

}  // namespace

// What a transfer came to for the link: the error to raise, if any, and what becomes of
// the connection.
struct ModbusLink::Verdict {
  enum class Link { Keep, Drop, Silence };
  std::optional<RuntimeError> error;
  Link link = Link::Keep;
};

ModbusLink::ModbusLink(const ModbusConfig& config, std::string source)
    : host_(config.host),
      port_(std::to_string(config.port)),
      unitId_(static_cast<uint8_t>(config.unitId)),
      connectTimeout_(config.connectTimeout),
      reconnectMin_(std::max(config.reconnectMin, milliseconds(1))),
      reconnectMax_(std::max(config.reconnectMax, std::max(config.reconnectMin, milliseconds(1)))),
      source_(std::move(source)),
      probe_(ProbeOf(config.registers)),
      backoff_(reconnectMin_) {
  // An id out of range must be refused here rather than address another unit.
  if (!((config.unitId >= 1 && config.unitId <= 247) || config.unitId == 255)) {
    throw RuntimeError(err::kBadDeviceUrl,
                       "Unit id " + std::to_string(config.unitId) + ": it must be 1 to 247 or 255",
                       source_);
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    throw RuntimeError(err::kNetwork, ClassifyErrno(errno, source_).error.Description(), source_);
  }
}

ModbusLink::~ModbusLink() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  worker_.NotifyAll();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  close(wakeFd_);
}

void ModbusLink::Start() {
  MutexLock lock(mu_);
  if (started_) return;
  nextAttempt_ = Clock::now();
  try {
    thread_ = std::thread(&ModbusLink::Run, this);
  } catch (const std::system_error& e) {
    throw RuntimeError(err::kNetwork, e.what(), source_);
  }
  started_ = true;
}

bool ModbusLink::Connected() const {
  MutexLock lock(mu_);
  return fd_ >= 0;
}

bool ModbusLink::Silent() const {
  MutexLock lock(mu_);
  return silent_;
}

int ModbusLink::Attempts() const {
  MutexLock lock(mu_);
  return attempts_;
}

int ModbusLink::Connections() const {
  MutexLock lock(mu_);
  return connections_;
}

void ModbusLink::Run() {
  MutexLock lock(mu_);
  while (!stop_) {
    // Connected: asleep until a caller drops the connection or the link stops.
    if (fd_ >= 0) {
      worker_.Wait(mu_);
      continue;
    }
    if (Clock::now() < nextAttempt_) {
      worker_.WaitUntil(mu_, nextAttempt_);
      continue;
    }
    connecting_ = true;
    ++attempts_;
    const bool probe = silent_;
    lock.Unlock();
    Attempt attempt;
    try {
      attempt = Connect(probe);
    } catch (...) {
      attempt.error = RuntimeError(err::kNetwork, "Connection attempt failed", source_);
    }
    lock.Lock();
    connecting_ = false;
    if (attempt.fd >= 0) {
      if (stop_) {
        close(attempt.fd);
        break;
      }
      fd_ = attempt.fd;
      ++connections_;
      silent_ = false;
      lastError_.reset();
    } else {
      // Failed attempts space themselves out, so that a unit that is away for long
      // sees one attempt per reconnectMax and not a storm of them.
      lastError_ = attempt.error;
      nextAttempt_ = Clock::now() + backoff_;
      backoff_ = std::min(backoff_ * 2, reconnectMax_);
    }
    if (waiting_ > 0) callers_.NotifyAll();
  }
}

ModbusLink::Attempt ModbusLink::Connect(bool probe) {
  Attempt result;
  const auto deadline = Clock::now() + connectTimeout_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  if (int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &addresses); rc != 0) {
    result.error = RuntimeError(err::kNetwork, gai_strerror(rc), source_);
    return result;
  }
  int fd = -1;
  int lastErrno = ECONNREFUSED;
  for (addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    // Requests are small and answered one at a time; Nagle's delay would only add to each.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      const int ready = AwaitSocket(fd, POLLOUT, wakeFd_, deadline);
      if (ready == ECANCELED) {
        close(fd);
        freeaddrinfo(addresses);
        result.error = RuntimeError(err::kNotConnected, "Closed", source_);
        return result;
      }
      if (ready != 0) {
        errno = ETIMEDOUT;
      } else {
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        errno = soError;
        rc = soError == 0 ? 0 : -1;
      }
    }
    if (rc != 0) {
      lastErrno = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addresses);
  if (fd < 0) {
    result.error = ClassifyErrno(lastErrno, source_).error;
    return result;
  }
  if (probe && probe_.count > 0) {
    // A unit that let a request time out counts as there again only once it answers;
    // an exception is an answer too.
    const Expectation e{0, unitId_, probe_.function, probe_.address, probe_.count};
    ReplyBuffer reply;
    const Verdict v = Judge(Exchange(fd, wakeFd_, deadline, e, {}, reply));
    if (v.error && v.link != Verdict::Link::Keep) {
      close(fd);
      result.error = v.error;
      return result;
    }
  }
  result.fd = fd;
  return result;
}

ModbusLink::Verdict ModbusLink::Judge(const Transfer& t) const {
  using Link = Verdict::Link;
  if (t.errnum == ETIMEDOUT) return {ClassifyErrno(ETIMEDOUT, source_).error, Link::Silence};
  if (t.errnum == ECANCELED)
    return {RuntimeError(err::kNotConnected, "Closed", source_), Link::Drop};
  if (t.errnum != 0) {
    Failure f = ClassifyErrno(t.errnum, source_);
    return {std::move(f.error), f.dropsLink ? Link::Drop : Link::Keep};
  }
  switch (t.check.outcome) {
    case ReplyCheck::Outcome::Answer:
      return {};
    case ReplyCheck::Outcome::Exception:
      return {ClassifyException(t.check.exceptionCode, source_).error, Link::Keep};
    case ReplyCheck::Outcome::Invalid:
      break;
  }
  // Whatever follows a reply that does not fit cannot be trusted either.
  return {RuntimeError(err::kBadReply, t.check.fault, source_), Link::Drop};
}

bool ModbusLink::AttemptPending(Clock::time_point now) const {
  return started_ && !stop_ && fd_ < 0 && (connecting_ || nextAttempt_ <= now);
}

RuntimeError ModbusLink::DownError() const {
  if (!started_) return RuntimeError(err::kNotConnected, "Not connected: not started", source_);
  if (lastError_ && (silent_ || !connecting_)) return *lastError_;
  return RuntimeError(err::kNotConnected, "Not connected: connecting", source_);
}

void ModbusLink::Drop(std::optional<RuntimeError> silence) {
  close(fd_);
  fd_ = -1;
  // The unit was there a moment ago: try again at once. Should that fail, the back-off
  // of failed attempts applies. A silent unit is only checked meanwhile: calls fail
  // at once with the timeout until it answers.
  silent_ = silence.has_value();
  lastError_ = std::move(silence);
  nextAttempt_ = Clock::now();
  worker_.NotifyOne();
}

void ModbusLink::EndTurn() {
  busy_ = false;
  if (waiting_ > 0) callers_.NotifyAll();
}

void ModbusLink::Transact(Clock::time_point deadline, const RegisterRequest& request) {
  MutexLock lock(mu_);
  // The lambdas run under the lock, where the analysis does not follow them.
  const auto await = [&](auto ready) {
    mu_.AssertHeld();
    ++waiting_;
    const bool ok = callers_.WaitUntil(mu_, deadline, ready);
    --waiting_;
    return ok;
  };
  if (busy_ && !await([&] {
        mu_.AssertHeld();
        return !busy_;
      })) {
    throw ClassifyErrno(ETIMEDOUT, source_).error;
  }
  busy_ = true;
  // Hands the turn on however the request ends; it ends under the lock (the lock is
  // made before it, so goes after it).
  struct Turn {
    ModbusLink& link;
    ~Turn() {
      link.mu_.AssertHeld();
      link.EndTurn();
    }
  } turn{*this};

  const auto connection = [&] {
    mu_.AssertHeld();
    if (fd_ < 0 && !silent_) {
      await([&] {
        mu_.AssertHeld();
        return fd_ >= 0 || silent_ || !AttemptPending(Clock::now());
      });
    }
    if (fd_ < 0) throw DownError();
  };
  connection();
  if (Stale(fd_)) {
    // The unit is likely up again behind a connection it has given up: a new one,
    // within this call's deadline, rather than a failure for a request never sent.
    // Only once: a unit that closes every connection at once gets its error.
    Drop(std::nullopt);
    connection();
  }
  if (Clock::now() >= deadline) {
    // Nothing was sent, so the connection stays as good as it was.
    throw ClassifyErrno(ETIMEDOUT, source_).error;
  }
  const int fd = fd_;
  const Expectation e{++transactionId_, unitId_, request.function, request.address, request.count};

  lock.Unlock();
  ReplyBuffer reply;
  Transfer t;
  try {
    t = Exchange(fd, -1, deadline, e, request.values, reply);
  } catch (...) {
    // Out of memory for a fault's text: the turn is handed on under the lock, and the
    // connection, whose reply was not read to its end, goes.
    lock.Lock();
    Drop(std::nullopt);
    throw;
  }
  lock.Lock();

  Verdict v = Judge(t);
  if (!v.error) {
    for (std::size_t i = 0; i < request.registers.size(); ++i) {
      request.registers[i] = ReplyRegister({reply.data(), t.size}, i);
    }
    backoff_ = reconnectMin_;
    return;
  }
  if (v.link == Verdict::Link::Drop) Drop(std::nullopt);
  if (v.link == Verdict::Link::Silence) Drop(v.error);
  throw *v.error;
}

}  // namespace tarvik::modbus
