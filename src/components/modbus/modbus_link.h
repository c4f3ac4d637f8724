// One Modbus TCP connection to a unit, kept up by a background thread.
//
// The caller's requests run on the caller's thread, on the connection the background
// thread made, framed and checked by the link itself (modbus_transfer.h); the
// background thread only connects, and sleeps while the connection is up, so a request
// wakes no other thread. A request is bounded by its own deadline alone, and a
// connection attempt, which may take its own timeout, never holds up a request: while
// no connection exists a request fails at once, unless an attempt is under way that it
// may await (see Transact).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "components/modbus/modbus_frame.h"
#include "platform/mutex.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {

struct Transfer;

// A read (function 3 or 4) into `registers`, or a write (function 16) of `values`.
struct RegisterRequest {
  uint8_t function = kReadHoldingRegisters;
  uint16_t address = 0;
  uint16_t count = 1;
  std::span<const uint16_t> values;  // a write's count values
  std::span<uint16_t> registers;     // a read's count registers

  // The read of a whole item, by its kind's function, into `into` (count registers).
  static RegisterRequest ReadOf(const RegisterItem& item, std::span<uint16_t> into = {}) {
    RegisterRequest r;
    r.function = item.kind == RegisterKind::Input ? kReadInputRegisters : kReadHoldingRegisters;
    r.address = item.address;
    r.count = item.count;
    r.registers = into;
    return r;
  }
  // The write of a whole item's `values`.
  static RegisterRequest WriteOf(const RegisterItem& item, std::span<const uint16_t> values) {
    RegisterRequest r;
    r.function = kWriteMultipleRegisters;
    r.address = item.address;
    r.count = item.count;
    r.values = values;
    return r;
  }
};

class ModbusLink {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing happens until Start. `source` is the source of every error raised.
  ModbusLink(const ModbusConfig& config, std::string source);
  // Stops the background thread, interrupting a connection attempt, and closes the link.
  ~ModbusLink();
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // Starts the background thread, which connects at once. A second call does nothing.
  void Start();

  // Runs `request` on the connection before `deadline`. Throws RuntimeError: the
  // failure of the request, or why there is no connection.
  // - A broken connection or a reply that does not fit closes the connection, and the
  //   background thread makes a new one at once, which the next call awaits.
  // - A timeout closes it too and marks the unit silent: until a read of the probe item
  //   (the map's Version item) on a new connection is answered in the background,
  //   every call fails at once with the error of the last attempt.
  void Transact(Clock::time_point deadline, const RegisterRequest& request);

  // For tests and status displays.
  bool Connected() const;
  bool Silent() const;      // the unit is checked in the background after a timeout
  int Attempts() const;     // connection attempts begun
  int Connections() const;  // connections made

 private:
  struct Attempt {
    int fd = -1;
    std::optional<RuntimeError> error;
  };

  struct Verdict;

  void Run();
  Attempt Connect(bool probe);
  Verdict Judge(const Transfer& t) const;
  bool AttemptPending(Clock::time_point now) const TARVIK_REQUIRES(mu_);
  RuntimeError DownError() const TARVIK_REQUIRES(mu_);
  void Drop(std::optional<RuntimeError> silence) TARVIK_REQUIRES(mu_);
  // Hands the turn on however a request ends.
  void EndTurn() TARVIK_REQUIRES(mu_);

  // Constant after construction.
  const std::string host_;
  const std::string port_;
  const uint8_t unitId_;
  const std::chrono::milliseconds connectTimeout_;
  const std::chrono::milliseconds reconnectMin_;
  const std::chrono::milliseconds reconnectMax_;
  const std::string source_;
  RegisterRequest probe_;  // what answers "is the unit there" after a timeout
  int wakeFd_ = -1;        // an eventfd that interrupts a connection attempt at destruction

  // The connection fd_ is installed by the background thread only while it is -1; it is
  // used, closed and cleared only by the caller that holds the turn (busy_), which uses
  // it outside the lock.
  mutable Mutex mu_;
  CondVar callers_;  // the turn is free, or an attempt has ended
  CondVar worker_;   // a reconnect is wanted, or the link stops
  bool busy_ TARVIK_GUARDED_BY(mu_) = false;  // a request is under way: one at a time
  int waiting_ TARVIK_GUARDED_BY(mu_) = 0;    // callers waiting on callers_
  bool started_ TARVIK_GUARDED_BY(mu_) = false;
  bool stop_ TARVIK_GUARDED_BY(mu_) = false;
  bool connecting_ TARVIK_GUARDED_BY(mu_) = false;
  bool silent_ TARVIK_GUARDED_BY(mu_) = false;
  int fd_ TARVIK_GUARDED_BY(mu_) = -1;
  uint16_t transactionId_ TARVIK_GUARDED_BY(mu_) = 0;
  Clock::time_point nextAttempt_ TARVIK_GUARDED_BY(mu_){};
  std::chrono::milliseconds backoff_ TARVIK_GUARDED_BY(mu_);
  // Why the last attempt failed, or the timeout.
  std::optional<RuntimeError> lastError_ TARVIK_GUARDED_BY(mu_);
  int attempts_ TARVIK_GUARDED_BY(mu_) = 0;
  int connections_ TARVIK_GUARDED_BY(mu_) = 0;

  std::thread thread_;
};

}  // namespace tarvik::modbus
