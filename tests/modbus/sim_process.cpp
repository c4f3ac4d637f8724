/*
 * Runs the simulator as a child process and talks to it in lines over pipes, next to a plain
 * libmodbus client and small socket and descriptor helpers. Construction spawns the child and
 * waits for its banner, which yields the port; after that each command writes one line and takes
 * the next line of output as its reply. The process id is the shared state: whichever method reaps
 * the child sets it to -1, and the others then leave it alone.
 */
#include "sim_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvik::modbus::testing {

// With a stdinPath the child reads that file instead of a pipe; in_ then stays -1 and Command
// returns an empty string.
SimProcess::SimProcess(std::vector<std::string> args, const std::string& stdinPath) {
  // A command sent to a simulator that was just killed must fail, not end the test.
  signal(SIGPIPE, SIG_IGN);
  if (std::find(args.begin(), args.end(), "--port") == args.end()) {
    args.insert(args.end(), {"--port", "0"});
  }
  const bool commandPipe = stdinPath.empty();
  int toChild[2] = {-1, -1};
  int fromChild[2];
  // Close-on-exec keeps the pipe ends out of every spawned child; the copies that dup2 makes on 0,
  // 1 and 2 do not inherit the flag and survive.
  if ((commandPipe && pipe2(toChild, O_CLOEXEC) != 0) || pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (commandPipe) {
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // Errors share the pipe with normal output, so a complaint at startup ends up in the exception
  // text below.
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
  std::vector<std::string> argv{HOTMELT_SIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, HOTMELT_SIM_PATH, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (commandPipe) close(toChild[0]);
  // While this process held the write end, the child's death would not show as end of file and
  // ReadLine would wait out its time.
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " HOTMELT_SIM_PATH);
  }
  banner_ = ReadLine();
  const auto colon = banner_.rfind(':');
  if ((banner_.find("hotmelt-sim listening on ") != 0 &&
       banner_.find("hotmelt-sim down on ") != 0) ||
      colon == std::string::npos) {
    throw std::runtime_error("hotmelt-sim did not start: " + banner_);
  }
  port_ = static_cast<uint16_t>(std::stoi(banner_.substr(colon + 1)));
}

SimProcess::~SimProcess() {
  Kill();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

// Bytes after the first newline stay in buffered_ for the next call, and a buffered line is
// returned even when no time is left. An empty result means timeout, end of file, a failed read or
// a blank line.
std::string SimProcess::ReadLine(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (auto eol = buffered_.find('\n'); eol != std::string::npos) {
      std::string line = buffered_.substr(0, eol);
      buffered_.erase(0, eol + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait without end.
    if (left.count() <= 0) return "";
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string SimProcess::Command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  return ReadLine();
}

std::string SimProcess::Shown(const std::string& key) {
  // The added spaces let the first and last entries match like the others and stop a key from
  // matching the tail of a longer one. For "a=1 clients=0" and key "clients", at is 4, start is 13
  // and the result is "0".
  const std::string reply = " " + Command("show") + " ";
  const auto at = reply.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 2;
  return reply.substr(start, reply.find(' ', start) - start);
}

void SimProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Returns the exit code, or -1 if no child is left, a signal ended it or the wait ran out. In the
// last case pid_ is kept, so Kill can still end it.
int SimProcess::Stop(int signal, std::chrono::milliseconds wait) {
  if (pid_ < 0) return -1;
  kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

bool SimProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  // Asking also reaps a child that has ended, so its exit code is no longer available to Stop.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

BareClient::BareClient(uint16_t port, std::chrono::milliseconds timeout) {
  ctx_ = modbus_new_tcp("127.0.0.1", port);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  // Seconds and the remaining microseconds go separately: 1500 ms becomes 1 and 500000.
  modbus_set_response_timeout(ctx_, static_cast<uint32_t>(us / 1000000),
                              static_cast<uint32_t>(us % 1000000));
  connected_ = modbus_connect(ctx_) == 0;
  if (!connected_) error_ = errno;
}

BareClient::~BareClient() {
  modbus_close(ctx_);
  modbus_free(ctx_);
}

std::vector<int> BareClient::Read(bool input, int address, int count) {
  std::vector<uint16_t> registers(static_cast<std::size_t>(count));
  const int rc = input ? modbus_read_input_registers(ctx_, address, count, registers.data())
                       : modbus_read_registers(ctx_, address, count, registers.data());
  if (rc != count) {
    error_ = errno;
    return {};
  }
  return std::vector<int>(registers.begin(), registers.end());
}

bool BareClient::Write(int address, const std::vector<uint16_t>& values) {
  const int n = static_cast<int>(values.size());
  if (modbus_write_registers(ctx_, address, n, values.data()) != n) {
    error_ = errno;
    return false;
  }
  return true;
}

// Binding to port 0 makes the kernel pick a free port. It is closed without ever listening, so
// connections to it are refused as long as nobody else takes it.
uint16_t UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

int OpenFdCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// The caller owns the returned descriptor and must close it; -1 means the connection failed.
int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tarvik::modbus::testing
