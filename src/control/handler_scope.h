// Keeps a control alive while one of its handlers runs.
#pragma once

#include "tarvik/tarvik.h"

namespace tarvik {

// Counts the control's handlers on the stack, so that a host that lets go of the control
// while a handler is suspended in a yield does not free it under that handler: the
// outermost handler frees it when it returns. Declare it first in a handler, so that it
// is the last local to go.
class Tarvik::HandlerScope {
 public:
  explicit HandlerScope(Tarvik& control) : control_(control) { ++control_.handlerDepth_; }
  ~HandlerScope() {
    if (--control_.handlerDepth_ == 0 && control_.releasedByHost_) delete &control_;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  Tarvik& control_;
};

}  // namespace tarvik
