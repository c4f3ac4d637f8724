// The uniform error handler of the control's procedures: each step runs under it; a
// step that fails is reported with the procedure's name text and the next step runs.
// A failing condition counts as entering its block. Nothing leaves a scope: a failure
// of the reporter itself is dropped.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "tarvik/module.h"
#include "tarvik/runtime_error.h"

namespace tarvik {

// The exception in flight as a RuntimeError: itself, or 7 Out of memory, or 51
// Internal error with what() of any other exception. Call only inside a catch.
RuntimeError CurrentError() noexcept;

class ErrorScope {
 public:
  // `name` is the procedure's name text, a literal: the scope keeps the pointer, so that
  // entering a procedure costs no copy of it.
  ErrorScope(Module& module, const char* name) noexcept : module_(module), name_(name) {}

  // Runs `f`; a failure is reported (unless skipping) and swallowed.
  template <class F>
  void Step(F&& f) noexcept {
    try {
      std::forward<F>(f)();
    } catch (...) {
      Handle(CurrentError());
    }
  }

  // Evaluates a condition; a failure is reported and counts as true, the platform's
  // way of resuming at the first statement inside the block.
  template <class F>
  bool Test(F&& f) noexcept {
    try {
      return static_cast<bool>(std::forward<F>(f)());
    } catch (...) {
      Handle(CurrentError());
      return true;
    }
  }

  // From now on failures are passed over without a report.
  void Skipping() noexcept { skipping_ = true; }
  bool IsSkipping() const noexcept { return skipping_; }

  // Reports `e` under the scope's name text (unless skipping); never throws.
  void Handle(const RuntimeError& e) noexcept;

  std::string_view Name() const noexcept { return name_; }

 private:
  Module& module_;
  const char* name_;
  bool skipping_ = false;
};

}  // namespace tarvik
