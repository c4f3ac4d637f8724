// The real-time panel under a flood of input: while a `wait` holds its commands, the
// lines wait in a bounded queue and the panel stops reading, so its memory stays small
// and SIGTERM still ends it at once. Runs the panel binary named by TARVIK_PANEL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_TEST_SANITIZED 1
#endif
#endif

namespace {

using namespace std::chrono_literals;

constexpr long kLines = 4'000'000;
constexpr long kMaxRssKb = 64 * 1024;

struct Exit {
  int status = 0;
  rusage usage{};
};

TEST(PanelFloodTest, AHeldFloodStaysSmallAndSigtermEndsThePanelAtOnce) {
  const char* panel = std::getenv("TARVIK_PANEL");
  if (!panel) GTEST_SKIP() << "TARVIK_PANEL names no panel binary";
  char pattern[] = "/tmp/tarvik-flood-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string appDir = dir + "/Ocx";

  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execl(panel, panel, "--app-dir", appDir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);

  // The panel's output is read throughout: a panel blocked on a full stdout could not
  // stop either.
  std::mutex mutex;
  std::condition_variable changed;
  std::string shown;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
      std::lock_guard lock(mutex);
      if (shown.size() < 65536) shown.append(buf, static_cast<std::size_t>(n));
      changed.notify_all();
    }
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] {
      return shown.find("panel up") != std::string::npos;
    })) << shown;
  }

  // Hold the commands, then flood. A panel that keeps reading takes all lines; one that
  // has stopped reading leaves the pipe full, which shows as no room for a while.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  const std::string hold = "wait 1h\n";
  ASSERT_EQ(::write(in[1], hold.data(), hold.size()), static_cast<ssize_t>(hold.size()));
  std::string block;
  for (int i = 0; i < 4096; ++i) block += "pv get _hm_zustand\n";
  long written = 0;  // bytes
  const long total = kLines * 19;
  bool stalled = false;
  while (written < total && !stalled) {
    const std::size_t off = static_cast<std::size_t>(written % static_cast<long>(block.size()));
    const std::size_t len =
        std::min<std::size_t>(block.size() - off, static_cast<std::size_t>(total - written));
    const ssize_t n = ::write(in[1], block.data() + off, len);
    if (n > 0) {
      written += n;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{in[1], POLLOUT, 0};
      stalled = ::poll(&p, 1, 2000) == 0;
    } else {
      ADD_FAILURE() << "the panel's input closed early";
      break;
    }
  }
  EXPECT_TRUE(stalled) << "the panel read all " << kLines << " lines while it was held";

  // SIGTERM in the middle of the flood ends the panel promptly and cleanly.
  auto exited = std::async(std::launch::async, [pid] {
    Exit e;
    ::wait4(pid, &e.status, 0, &e.usage);
    return e;
  });
  const auto termAt = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  if (exited.wait_for(10s) != std::future_status::ready) {
    ::kill(pid, SIGKILL);
    ADD_FAILURE() << "SIGTERM did not end the panel within 10 s";
  }
  const Exit e = exited.get();
  const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - termAt)
                          .count();
  ::close(in[1]);
  reader.join();
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << "status " << e.status;
  std::printf(
      "lines taken before the panel stopped reading: %ld, max RSS %ld kB, "
      "SIGTERM to exit %lld ms\n",
      written / 19, e.usage.ru_maxrss, static_cast<long long>(stopMs));
#ifndef TARVIK_TEST_SANITIZED
  EXPECT_LT(e.usage.ru_maxrss, kMaxRssKb);
#endif
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
