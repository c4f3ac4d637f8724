// The conversion between an item's registers and the variant the control exchanges.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarvik/modbus/modbus_server.h"
#include "tarvik/variant.h"

namespace tarvik::modbus {

// A 0-based one-dimensional array of item.count elements: 16-bit integers for int16
// items, 32-bit integers for uint16 items.
Variant RegistersToVariant(const RegisterItem& item, std::span<const uint16_t> registers);

// The registers to write for `value`: it must be a one-dimensional array of at least
// item.count elements (from any lower bound), of which the first item.count each
// convert to the item's type by the platform's conversions. Anything else is error
// err::kBadValue, saying which element and why, with `source` as source.
std::vector<uint16_t> VariantToRegisters(const RegisterItem& item, const Variant& value,
                                         const std::string& source);

}  // namespace tarvik::modbus
