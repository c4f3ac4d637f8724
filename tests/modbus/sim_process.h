// The real hotmelt-sim binary as a child process on a loopback port, driven through its
// standard input; and the small socket helpers the Modbus tests and benchmarks share.
#pragma once

#include <modbus.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::modbus::testing {

class SimProcess {
 public:
  // Starts hotmelt-sim with `args`; without a --port among them, on any free port.
  // Returns once the simulator has bound its port (it reports it on its first line).
  // With `stdinPath`, its standard input is that file and Command() has no way in.
  explicit SimProcess(std::vector<std::string> args = {}, const std::string& stdinPath = "");
  // Kills a simulator that still runs.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  uint16_t Port() const noexcept { return port_; }
  // -1 once the simulator has been seen to end.
  pid_t Pid() const noexcept { return pid_; }
  // The first line the simulator printed ("hotmelt-sim listening on 127.0.0.1:PORT").
  const std::string& Banner() const noexcept { return banner_; }

  // Sends one command line and returns the simulator's reply line.
  std::string Command(const std::string& line);
  // The value of `key` in the reply to "show" ("settemp" gives "160,160,...").
  std::string Shown(const std::string& key);

  // Ends the simulator with SIGKILL, as a crash would.
  void Kill();
  // Sends `signal` and waits for the exit: the exit status, or -1 if it did not end
  // within `wait` or ended by a signal.
  int Stop(int signal, std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  bool Running();
  // The next line of output, or "" when none comes within `wait`.
  std::string ReadLine(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // the simulator's standard input, unless it reads a file
  int out_ = -1;  // its standard output and error
  std::string buffered_;
  std::string banner_;
  uint16_t port_ = 0;
};

// A plain libmodbus client on a loopback port, to see the simulator as any Modbus
// client does.
class BareClient {
 public:
  explicit BareClient(uint16_t port,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  bool Connected() const noexcept { return connected_; }
  modbus_t* Ctx() const noexcept { return ctx_; }
  // The registers read, or an empty vector (then error() is libmodbus's errno).
  std::vector<int> Read(bool input, int address, int count);
  bool Write(int address, const std::vector<uint16_t>& values);
  int Error() const noexcept { return error_; }

 private:
  modbus_t* ctx_ = nullptr;
  bool connected_ = false;
  int error_ = 0;
};

// A loopback port on which nothing listens (it was free a moment ago).
uint16_t UnusedPort();
// The number of open file descriptors of this process.
int OpenFdCount();
// A blocking loopback TCP connection to `port`, or -1.
int ConnectLoopback(uint16_t port);

}  // namespace tarvik::modbus::testing
