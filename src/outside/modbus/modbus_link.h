// One Modbus TCP connection to a unit, kept up by a background thread.
//
// The caller's requests run on the caller's thread, on the connection the background
// thread made; the background thread only connects. So a request is bounded by its own
// deadline alone (libmodbus's response timeout is set to the time left, and the byte
// timeout is off so that it bounds the whole reply), and a connection attempt, which
// may take its own timeout, never holds up a request: while no connection exists a
// request fails at once, unless an attempt is under way, which it then awaits within
// its deadline.
#pragma once

#include <modbus.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {

class ModbusLink {
 public:
  using Clock = std::chrono::steady_clock;
  // A libmodbus call on the connected context: a result of -1 (with errno) is a failure.
  using Request = std::function<int(modbus_t*)>;

  // Nothing happens until Start. `source` is the source of every error raised.
  ModbusLink(const ModbusConfig& config, std::string source);
  // Stops the background thread, interrupting a connection attempt, and closes the link.
  ~ModbusLink();
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // Starts the background thread, which connects at once. A second call does nothing.
  void Start();

  // Runs `request` on the connection before `deadline`. Throws RuntimeError: the
  // failure of the request, or why there is no connection. After a timeout or a broken
  // connection, the connection is closed and the background thread makes a new one.
  void Transact(Clock::time_point deadline, const Request& request);

  // For tests and status displays.
  bool connected() const;
  int attempts() const;     // connection attempts begun
  int connections() const;  // connections made

 private:
  struct Attempt {
    modbus_t* ctx = nullptr;
    std::optional<RuntimeError> error;
  };

  void Run();
  Attempt Connect();
  bool AttemptPendingLocked(Clock::time_point now) const;
  RuntimeError DownErrorLocked() const;
  void DropLocked();

  // Constant after construction.
  const std::string host_;
  const std::string port_;
  const int unitId_;
  const std::chrono::milliseconds connectTimeout_;
  const std::chrono::milliseconds reconnectMin_;
  const std::chrono::milliseconds reconnectMax_;
  const std::string source_;
  int wakeFd_ = -1;  // an eventfd that interrupts a connection attempt at destruction

  // State below is protected by mu_. The connection ctx_ is installed by the background
  // thread only while it is null; it is used, closed and cleared only by the caller that
  // holds the turn (busy_), which uses it outside the lock.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool busy_ = false;  // a request is under way: one at a time uses the connection
  bool started_ = false;
  bool stop_ = false;
  bool connecting_ = false;
  modbus_t* ctx_ = nullptr;
  Clock::time_point nextAttempt_{};
  std::chrono::milliseconds backoff_;
  std::optional<RuntimeError> lastError_;  // why the last attempt failed
  int attempts_ = 0;
  int connections_ = 0;

  std::thread worker_;
};

}  // namespace tarvik::modbus
