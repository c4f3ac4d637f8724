#include "components/modbus/modbus_errors.h"

#include <modbus.h>

#include <cerrno>

#include "tarvik/modbus/modbus_server.h"

namespace tarvik::modbus {

Failure ClassifyErrno(int errnum, const std::string& source) {
  std::string description = modbus_strerror(errnum);
  // An exception reply with code 0 (libmodbus gives MODBUS_ENOBASE), or a code of
  // libmodbus's own that it has no text for: the reply is no answer to the request.
  if (errnum == MODBUS_ENOBASE || errnum > EMBBADSLAVE) {
    return {RuntimeError(err::kBadReply, "Invalid exception code", source), true};
  }
  if (errnum > MODBUS_ENOBASE && errnum <= EMBXGTAR) {
    const int code = errnum - MODBUS_ENOBASE;
    // libmodbus has no text for code 9, which the protocol leaves undefined.
    if (code == MODBUS_EXCEPTION_NOT_DEFINED) description = "Modbus exception 9";
    return {RuntimeError(err::kException + code, description, source), false};
  }
  int32_t number = err::kNetwork;
  switch (errnum) {
    case ECONNREFUSED:
      number = err::kRefused;
      break;
    case ETIMEDOUT:
      number = err::kTimedOut;
      break;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
      number = err::kReset;
      break;
    case EMBBADCRC:
    case EMBBADDATA:
    case EMBBADEXC:
    case EMBUNKEXC:
    case EMBMDATA:
    case EMBBADSLAVE:
      number = err::kBadReply;
      break;
    default:
      break;
  }
  return {RuntimeError(number, description, source), true};
}

Failure ClassifyException(int code, const std::string& source) {
  return ClassifyErrno(MODBUS_ENOBASE + code, source);
}

}  // namespace tarvik::modbus
