// How a failure that the system reports, or an exception reply, becomes the device
// server's error, with libmodbus's text for it.
#pragma once

#include <string>

#include "tarvik/runtime_error.h"

namespace tarvik::modbus {

struct Failure {
  RuntimeError error;
  // Whether the connection must be closed: after a timeout or a broken stream a late
  // or partial reply may still arrive, and it must never be read as the answer to a
  // later request. A Modbus exception is a complete answer and leaves the link up.
  bool dropsLink;
};

// The failure that `errnum` (an errno, or one of libmodbus's codes) stands for.
Failure ClassifyErrno(int errnum, const std::string& source);
// The failure that an exception reply with `code` (1 to 11) stands for.
Failure ClassifyException(int code, const std::string& source);

}  // namespace tarvik::modbus
