/*
 * Brings the HTTP server up inside the constructor: a trial bind that can name the fault, then the
 * handlers, the real bind and the serving thread, and it returns only once the library reports
 * that it runs. The handlers hold the meter and the timeout by value and turn the outcome of Ask
 * into an answer or a 503. The destructor stops the library before it joins the thread.
 */
#include "metrics/metrics_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarvik::panel {
namespace {

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

// Why `address` cannot be listened on, tried with a socket of our own since the HTTP
// library only says that it failed; empty when it can.
std::string ListenFault(const MetricsAddress& address) {
  // The parser strips the brackets, so a colon in the host is what marks IPv6.
  const bool v6 = address.host.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  // With SO_REUSEADDR, connections of an earlier run still in TIME_WAIT do not make the port look
  // taken.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t size = 0;
  const std::string& host = address.host;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(address.port);
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(address.port);
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    size = sizeof *a;
  }
  std::string fault;
  // errno is read here, before close can overwrite it. The socket is bound but never listens, and
  // closing it frees the port for the library's own bind.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0)
    fault = errno == EADDRINUSE      ? std::string("the port is in use")
            : errno == EADDRNOTAVAIL ? std::string("the address is not one of this machine's")
            : errno == EACCES        ? std::string("no permission for this port")
                                     : std::string(std::strerror(errno));
  ::close(fd);
  return fault;
}

void Unavailable(httplib::Response& res, MetricsMeter::Outcome outcome) {
  res.status = 503;
  res.set_content(outcome == MetricsMeter::Outcome::NoAnswer
                      ? "the panel's loop does not answer\n"
                      : "the panel is not running\n",
                  kTextType);
}

}  // namespace

MetricsServer::MetricsServer(const MetricsAddress& address, MetricsOptions options)
    : meter_(std::make_shared<MetricsMeter>(std::move(options.clock))),
      server_(std::make_unique<httplib::Server>()) {
  const std::string where = AuthorityText(address);
  // Port 0 names no port to try; the system picks one at the real bind below.
  if (address.port != 0)
    if (const std::string fault = ListenFault(address); !fault.empty())
      throw std::runtime_error("cannot listen on " + where + ": " + fault);
  // Two threads serve: a scraper and a watchdog at once; the requests wait on the loop,
  // not on work of their own.
  server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  // A stop must not wait out an idle connection kept alive.
  server_->set_keep_alive_timeout(1);
  // These limits keep a client that sends or reads slowly from holding one of the two threads for
  // long.
  server_->set_read_timeout(2, 0);
  server_->set_write_timeout(2, 0);
  const std::chrono::milliseconds timeout = options.answerTimeout;
  const std::shared_ptr<MetricsMeter> meter = meter_;
  // The captures are copies, so a handler needs neither `this` nor `options`, which ends with the
  // constructor. Ask blocks this thread until the loop's snapshot comes, the panel detaches or the
  // timeout passes.
  server_->Get("/metrics", [meter, timeout](const httplib::Request&, httplib::Response& res) {
    MetricsMeter::Answer a = meter->Ask(timeout);
    if (a.outcome != MetricsMeter::Outcome::Answered) return Unavailable(res, a.outcome);
    res.set_content(MetricsText(a.snapshot), kMetricsType);
  });
  server_->Get("/health", [meter, timeout](const httplib::Request&, httplib::Response& res) {
    MetricsMeter::Answer a = meter->Ask(timeout);
    if (a.outcome != MetricsMeter::Outcome::Answered) return Unavailable(res, a.outcome);
    // A missing snapshot has already been answered above, so a 503 from here means that the loop
    // is alive and only the store is down.
    if (!a.snapshot.storeConnected) {
      res.status = 503;
      res.set_content("the store is not connected\n", kTextType);
      return;
    }
    res.set_content("ok\n", kTextType);
  });

  const std::string& host = address.host;
  if (address.port == 0) {
    // The library returns the port it got, or a negative number on failure; Port() hands the real
    // one to callers.
    const int port = server_->bind_to_any_port(host);
    if (port <= 0) throw std::runtime_error("cannot listen on " + host + " (any port)");
    port_ = static_cast<uint16_t>(port);
  } else {
    if (!server_->bind_to_port(host, address.port))
      throw std::runtime_error("cannot listen on " + where);
    port_ = address.port;
  }
  // listen_after_bind blocks until the server is stopped, hence the thread. The socket is already
  // bound, so a bind fault has been thrown to the caller before this point.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Up before the panel starts, and a stop that comes early is not lost: the library
  // takes a stop only once it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    // A constructor that throws does not run the destructor, and destroying a joinable std::thread
    // terminates the process, so it is joined first.
    thread_.join();
    throw std::runtime_error("cannot serve on " + where);
  }
}

MetricsServer::~MetricsServer() {
  // stop makes listen_after_bind return; without it the join would wait forever. The join comes
  // before the members go, since the thread uses server_ through `this`.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarvik::panel
