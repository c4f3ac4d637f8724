#include "outside/modbus/modbus_link.h"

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

#include "outside/modbus/modbus_errors.h"

namespace tarvik::modbus {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

void Free(modbus_t* ctx) {
  modbus_close(ctx);
  modbus_free(ctx);
}

// Waits until `fd` is writable (the connection is made or failed) or the wake fd fires.
// Returns 1 when writable, 0 at the deadline, -1 when woken.
int AwaitConnect(int fd, int wakeFd, ModbusLink::Clock::time_point deadline) {
  for (;;) {
    auto left = duration_cast<milliseconds>(deadline - ModbusLink::Clock::now()).count() + 1;
    if (left <= 0) return 0;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    int rc = poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return 0;
    if (fds[1].revents != 0) return -1;
    if (fds[0].revents != 0) return 1;
  }
}

// Whether an idle connection is no longer fit to send on: the unit closed or reset it
// (it restarted, or dropped an idle client), or sent bytes that no request asked for.
bool Stale(modbus_t* ctx) {
  pollfd p{modbus_get_socket(ctx), POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

}  // namespace

ModbusLink::ModbusLink(const ModbusConfig& config, std::string source)
    : host_(config.host),
      port_(std::to_string(config.port)),
      unitId_(config.unitId),
      connectTimeout_(config.connectTimeout),
      reconnectMin_(std::max(config.reconnectMin, milliseconds(1))),
      reconnectMax_(std::max(config.reconnectMax, std::max(config.reconnectMin, milliseconds(1)))),
      source_(std::move(source)),
      backoff_(reconnectMin_) {
  // libmodbus refuses an id out of range but then keeps its default, 255: an id that
  // is wrong must be refused here rather than address another unit.
  if (!((unitId_ >= 1 && unitId_ <= 247) || unitId_ == 255)) {
    throw RuntimeError(err::kBadDeviceUrl,
                       "Unit id " + std::to_string(unitId_) + ": it must be 1 to 247 or 255",
                       source_);
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    throw RuntimeError(err::kNetwork, modbus_strerror(errno), source_);
  }
}

ModbusLink::~ModbusLink() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  if (worker_.joinable()) worker_.join();
  if (ctx_ != nullptr) Free(ctx_);
  close(wakeFd_);
}

void ModbusLink::Start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  nextAttempt_ = Clock::now();
  try {
    worker_ = std::thread(&ModbusLink::Run, this);
  } catch (const std::system_error& e) {
    throw RuntimeError(err::kNetwork, e.what(), source_);
  }
  started_ = true;
}

bool ModbusLink::connected() const {
  std::lock_guard lock(mu_);
  return ctx_ != nullptr;
}

int ModbusLink::attempts() const {
  std::lock_guard lock(mu_);
  return attempts_;
}

int ModbusLink::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void ModbusLink::Run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (ctx_ != nullptr) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < nextAttempt_) {
      changed_.wait_until(lock, nextAttempt_);
      continue;
    }
    connecting_ = true;
    ++attempts_;
    lock.unlock();
    Attempt attempt;
    try {
      attempt = Connect();
    } catch (...) {
      attempt.error = RuntimeError(err::kNetwork, "Connection attempt failed", source_);
    }
    lock.lock();
    connecting_ = false;
    if (attempt.ctx != nullptr) {
      if (stop_) {
        Free(attempt.ctx);
        break;
      }
      ctx_ = attempt.ctx;
      ++connections_;
      lastError_.reset();
    } else {
      // Failed attempts space themselves out, so that a unit that is away for long
      // sees one attempt per reconnectMax and not a storm of them.
      lastError_ = attempt.error;
      nextAttempt_ = Clock::now() + backoff_;
      backoff_ = std::min(backoff_ * 2, reconnectMax_);
    }
    changed_.notify_all();
  }
}

ModbusLink::Attempt ModbusLink::Connect() {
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
      const int ready = AwaitConnect(fd, wakeFd_, deadline);
      if (ready < 0) {
        close(fd);
        freeaddrinfo(addresses);
        result.error = RuntimeError(err::kNotConnected, "Closed", source_);
        return result;
      }
      if (ready == 0) {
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
  modbus_t* ctx = modbus_new_tcp_pi(host_.c_str(), port_.c_str());
  if (ctx == nullptr) {
    result.error = ClassifyErrno(errno, source_).error;
    close(fd);
    return result;
  }
  modbus_set_socket(ctx, fd);
  if (modbus_set_slave(ctx, unitId_) != 0) {
    result.error = RuntimeError(err::kBadDeviceUrl, modbus_strerror(errno), source_);
    modbus_free(ctx);
    close(fd);
    return result;
  }
  modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
  // With the byte timeout off, the response timeout bounds the whole reply, not just
  // its first byte.
  modbus_set_byte_timeout(ctx, 0, 0);
  result.ctx = ctx;
  return result;
}

bool ModbusLink::AttemptPendingLocked(Clock::time_point now) const {
  return started_ && !stop_ && ctx_ == nullptr && (connecting_ || nextAttempt_ <= now);
}

RuntimeError ModbusLink::DownErrorLocked() const {
  if (!started_) return RuntimeError(err::kNotConnected, "Not connected: not started", source_);
  if (lastError_ && !connecting_) return *lastError_;
  return RuntimeError(err::kNotConnected, "Not connected: connecting", source_);
}

void ModbusLink::DropLocked() {
  Free(ctx_);
  ctx_ = nullptr;
  lastError_.reset();
  // The unit was there a moment ago: try again at once. Should that fail, the back-off
  // of failed attempts applies.
  nextAttempt_ = Clock::now();
  changed_.notify_all();
}

void ModbusLink::Transact(Clock::time_point deadline, const Request& request) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_until(lock, deadline, [&] { return !busy_; })) {
    throw RuntimeError(err::kTimedOut, modbus_strerror(ETIMEDOUT), source_);
  }
  busy_ = true;
  // Hands the turn on however the request ends.
  struct Turn {
    ModbusLink& link;
    ~Turn() {
      link.busy_ = false;
      link.changed_.notify_all();
    }
  } turn{*this};

  const auto connection = [&] {
    changed_.wait_until(lock, deadline,
                        [&] { return ctx_ != nullptr || !AttemptPendingLocked(Clock::now()); });
    if (ctx_ == nullptr) throw DownErrorLocked();
  };
  connection();
  if (Stale(ctx_)) {
    // The unit is likely up again behind a connection it has given up: a new one,
    // within this call's deadline, rather than a failure for a request never sent.
    // Only once: a unit that closes every connection at once gets its error.
    DropLocked();
    connection();
  }
  modbus_t* const ctx = ctx_;
  const auto left = duration_cast<microseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    // Nothing was sent, so the connection stays as good as it was.
    throw RuntimeError(err::kTimedOut, modbus_strerror(ETIMEDOUT), source_);
  }

  lock.unlock();
  modbus_set_response_timeout(ctx, static_cast<uint32_t>(left / 1000000),
                              static_cast<uint32_t>(left % 1000000));
  errno = 0;
  const int rc = request(ctx);
  const int failure = errno;
  lock.lock();

  if (rc >= 0) {
    backoff_ = reconnectMin_;
    return;
  }
  Failure f = ClassifyErrno(failure, source_);
  if (f.dropsLink) DropLocked();
  throw f.error;
}

}  // namespace tarvik::modbus
