/*
 * Runs the panel as a child whose output goes to files and polls for its end. The constructor
 * forks: the child redirects its streams, extends its environment and executes the program, while
 * the parent keeps only the pid. A positive pid_ means a child not yet reaped; Stop resets it on
 * reaping, so neither it nor the destructor signals a pid that may since belong to another
 * process.
 */
#include "panel_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvik::service::testing {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is asked before the clock, so even a zero deadline asks once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/tarvik-service-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("no scratch folder");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

PanelProcess::PanelProcess(const std::string& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, bool journal)
    : out_(dir + "/panel.out"), err_(dir + "/panel.err") {
  const char* panel = std::getenv("TARVIK_PANEL");
  if (!panel) throw std::runtime_error("TARVIK_PANEL names no panel binary (run through ctest)");
  std::vector<std::string> argStore{panel};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argStore, which must not change until execv.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = env;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ != 0) return;
  const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Sharing one descriptor shares its file offset, so the two streams do not overwrite each other.
  const int err = journal ? out : ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
  if (journal) {
    struct stat st {};
    ::fstat(STDERR_FILENO, &st);
    envStore.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                       std::to_string(st.st_ino));
  }
  // putenv keeps the pointer, not a copy, so envStore must be complete before this loop.
  for (std::string& e : envStore) ::putenv(e.data());
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

PanelProcess::~PanelProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int PanelProcess::Stop(int signal, std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  if (signal) ::kill(pid_, signal);
  int result = -1;
  WaitFor(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        // An exit with 2 gives 2; an end by SIGKILL (9) gives 137.
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      deadline);
  return result;
}

}  // namespace tarvik::service::testing
