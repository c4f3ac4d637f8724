// Keeps a control alive while one of its handlers runs.
#pragma once

#include <cassert>

#include "control/tarvik_impl.h"

namespace tarvik {

// Counts the control's handlers on the stack, so that a host that lets go of the control
// while a handler is suspended in a yield does not free it under that handler: the
// outermost handler frees it when it returns. Declare it first in a handler, so that it
// is the last local to go.
class TarvikImpl::HandlerScope {
 public:
  explicit HandlerScope(TarvikImpl& control) : control_(control) {
    assert(control_.handlerDepth_ >= 0);
    ++control_.handlerDepth_;
  }
  ~HandlerScope() {
    assert(control_.handlerDepth_ > 0);
    // Freed only by the outermost handler, never under one still on the stack.
    if (--control_.handlerDepth_ == 0 && control_.releasedByHost_) delete &control_;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  TarvikImpl& control_;
};

}  // namespace tarvik
