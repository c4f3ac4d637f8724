// A register map written out as the text that ParseRegisterMap reads, which a host never
// needs (it writes its maps by hand); the tests show with it that the two agree.
#pragma once

#include <string>

#include "tarvik/modbus/modbus_server.h"

namespace tarvik::modbus {

// The text form of `map`, which ParseRegisterMap reads back.
std::string FormatRegisterMap(const RegisterMap& map);

}  // namespace tarvik::modbus
