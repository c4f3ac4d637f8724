// hotmelt-sim: one glue unit on Modbus TCP, for the panel and the tests to talk to.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim_server.h"
#include "tarvik/runtime_error.h"

int main(int argc, char** argv) {
  hotmelt::Options options;
  std::string mapFile;
  bool down = false;
  bool hang = false;
  std::vector<long> version;
  int setTemp = options.setTemp;

  CLI::App app{
      "hotmelt-sim: a hot-melt glue unit on Modbus TCP, with fault controls.\n"
      "Commands on standard input, one per line, each answered by one line:\n"
      "  up | down | hang | latency MS | exception CODE | version A B | settemp V | show\n"
      "down closes every connection and refuses new ones; hang accepts and never\n"
      "answers; up answers again. latency delays every answer; exception CODE answers\n"
      "every request with that Modbus exception (0 stops it)."};
  app.add_option("--listen", options.listen, "Address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "TCP port, 0 for any free port")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--register-map", mapFile, "Register map file (default: the built-in map)")
      ->check(CLI::ExistingFile);
  auto* downFlag = app.add_flag("--down", down, "Start down: refuse connections");
  app.add_flag("--hang", hang, "Start hanging: accept and never answer")->excludes(downFlag);
  app.add_option("--latency", options.latencyMs, "Delay every answer by MS milliseconds")
      ->check(CLI::Range(0L, 600000L));
  app.add_option("--exception", options.exception,
                 "Answer every request with this Modbus exception (1 to 11)")
      ->check(CLI::Range(0L, 11L));
  app.add_option("--version", version, "The two version registers (default 2 7)")
      ->expected(2)
      ->check(CLI::Range(0L, 65535L));
  app.add_option("--settemp", setTemp, "Every set temperature (default 160)")
      ->check(CLI::Range(-32768, 32767));
  app.add_flag("--verbose", options.verbose, "Report connections on standard error");
  CLI11_PARSE(app, argc, argv);

  if (down) options.mode = hotmelt::Mode::Down;
  if (hang) options.mode = hotmelt::Mode::Hang;
  if (version.size() == 2) {
    options.version[0] = static_cast<uint16_t>(version[0]);
    options.version[1] = static_cast<uint16_t>(version[1]);
  }
  options.setTemp = static_cast<int16_t>(setTemp);

  try {
    if (!mapFile.empty()) options.registers = tarvik::modbus::LoadRegisterMap(mapFile);
    // SIGINT and SIGTERM are taken as data from a descriptor that the server's poll
    // watches beside its sockets, not by a handler: a signal that comes at any moment,
    // while a delayed answer waits too, ends the wait at once. (A handler's run can be
    // put off until the wait ends, for one by a sanitizer's runtime.)
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0)
      throw std::runtime_error("cannot block SIGINT and SIGTERM");
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopFd < 0) throw std::runtime_error("no signal descriptor");
    // A client that goes away while it is answered must not end the unit.
    signal(SIGPIPE, SIG_IGN);
    // Started with & from an interactive shell, reading the terminal would stop the unit
    // (and every answer with it); ignored, that read fails and only the commands end.
    signal(SIGTTIN, SIG_IGN);

    hotmelt::SimServer server(options);
    std::printf("hotmelt-sim %s on %s\n",
                server.GetMode() == hotmelt::Mode::Down ? "down" : "listening",
                server.Address().c_str());
    std::fflush(stdout);
    server.Run(stopFd, STDIN_FILENO, stdout);
    std::printf("hotmelt-sim stopped\n");
    std::fflush(stdout);
    return 0;
  } catch (const tarvik::RuntimeError& e) {
    std::fprintf(stderr, "hotmelt-sim: %s\n", e.Description().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hotmelt-sim: %s\n", e.what());
  }
  return 1;
}
