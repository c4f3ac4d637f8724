// The panel program as a child process of a test: its standard output and standard error
// each in a file of their own, its input from /dev/null, the environment the test's
// plus what it adds. Waits are bounded, never fixed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarvik::service::testing {

// Whether `done` became true before `deadline`, asking it every few milliseconds.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline);

// The file's whole text; empty when there is none.
std::string FileText(const std::string& path);

// A folder of its own under /tmp, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

class PanelProcess {
 public:
  // The program named by TARVIK_PANEL (std::runtime_error when unset) with `args`;
  // `env` ("NAME=VALUE") added to the environment. `journal`: standard error (and
  // standard output) stand for the journal's stream, JOURNAL_STREAM naming them.
  PanelProcess(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, bool journal = false);
  ~PanelProcess();  // SIGKILL, if it still runs
  PanelProcess(const PanelProcess&) = delete;
  PanelProcess& operator=(const PanelProcess&) = delete;

  std::string Out() const { return FileText(out_); }
  std::string Err() const { return FileText(err_); }
  pid_t Pid() const noexcept { return pid_; }
  // Sends `signal` (0: none) and waits for the exit under `deadline`: the exit status, -1
  // if it did not end, 128 + the signal if one ended it.
  int Stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(15));
  int Wait(std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
    return Stop(0, deadline);
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
};

}  // namespace tarvik::service::testing
