// A Modbus TCP server that plays one glue unit: its registers laid out by the register
// map, with fault controls. One thread serves every client: sockets are non-blocking and
// frames are gathered per client, so a slow, silent or hostile client holds up no other.
#pragma once

#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "tarvik/modbus/modbus_server.h"

namespace hotmelt {

enum class Mode { Up, Down, Hang };

struct Options {
  std::string listen = "127.0.0.1";
  int port = 1502;  // 0: any free port
  Mode mode = Mode::Up;
  long latencyMs = 0;
  long exception = 0;  // 0: none
  uint16_t version[2] = {2, 7};
  int16_t setTemp = 160;
  tarvik::modbus::RegisterMap registers = tarvik::modbus::DefaultRegisterMap();
  bool verbose = false;  // connections and dropped frames on stderr
};

class SimServer {
 public:
  // Binds the port (and listens unless the mode is Down). Throws std::runtime_error when
  // the port cannot be had or the register map lacks the unit's items.
  explicit SimServer(Options options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Serves until `stopFd` becomes readable. Command lines come from `commandsFd` (-1 for
  // none; its end is not the end of the run); each gets one line on `out`.
  void Run(int stopFd, int commandsFd, std::FILE* out);

  // One command; the reply line ("ok ..." or "error: ...").
  std::string Execute(std::string_view line);

  // "127.0.0.1:1502", with the port actually bound.
  std::string Address() const;
  Mode GetMode() const noexcept { return options_.mode; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    int fd;
    std::vector<uint8_t> received;
    int pending = 0;  // answers held back by the latency
    Clock::time_point lastActive;
  };
  struct Pending {
    long client;
    std::vector<uint8_t> frame;
  };

  void Bind();
  void Listen();
  void StopListening();
  void CloseClient(long id);
  void CloseAllClients();
  void Accept();
  void Receive(long id);
  void Serve(long id);
  bool Saturated(const Client& client) const;
  void EvictIdlest();
  void Answer(long id, const std::vector<uint8_t>& frame);
  void AnswerDue();
  std::string Show();
  uint16_t& Register(const tarvik::modbus::RegisterItem& item, int index);
  void Log(const std::string& text) const;

  Options options_;
  tarvik::modbus::RegisterItem version_;
  tarvik::modbus::RegisterItem setTemp_;
  modbus_t* ctx_ = nullptr;  // builds answers; its socket is set to the client's each time
  modbus_mapping_t* mapping_ = nullptr;
  int listenFd_ = -1;
  bool listening_ = false;
  int spareFd_ = -1;  // given up for a moment to take and close a connection at EMFILE
  Clock::time_point listenerPausedUntil_{};
  int family_ = 0;
  uint16_t boundPort_ = 0;
  std::map<long, Client> clients_;
  long nextClient_ = 1;
  std::multimap<Clock::time_point, Pending> pending_;  // answers held back by the latency
  long connections_ = 0;
  long requests_ = 0;
};

}  // namespace hotmelt
