/*
 * Converts between raw 16-bit registers and the arrays that the control reads and writes. Reading
 * reinterprets or widens each register by the item's type; writing checks the array's shape first
 * and then each element, and reports every refusal through one error number with the caller's
 * source.
 */
#include "components/modbus/register_values.h"

#include "tarvik/runtime_error.h"

namespace tarvik::modbus {
namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& source) {
  throw RuntimeError(err::kBadValue, "Value not accepted: " + what, source);
}

// Used while an error text is being built, so a value that cannot be turned into a string becomes
// "?" and does not replace the real complaint. Quotes tell the string "5" from the number 5.
std::string Shown(const Variant& v) {
  if (v.IsNull()) return "Null";
  if (v.IsEmpty()) return "Empty";
  try {
    std::string text = v.ToString();
    return v.ScalarType() == VarType::String ? "\"" + text + "\"" : text;
  } catch (const RuntimeError&) {
    return "?";
  }
}

}  // namespace

// Register 0xFFFF becomes -1 for an int16 item and 65535 for a uint16 item, which needs the wider
// Long. The array's size follows the registers passed in, not item.count.
Variant RegistersToVariant(const RegisterItem& item, std::span<const uint16_t> registers) {
  const bool isInt16 = item.type == RegisterType::Int16;
  VariantArray array(isInt16 ? VarType::Integer : VarType::Long,
                     {Bounds{0, static_cast<int32_t>(registers.size()) - 1}});
  for (std::size_t i = 0; i < registers.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    array.Set({index}, isInt16 ? Variant::Integer(static_cast<int16_t>(registers[i]))
                               : Variant::Long(registers[i]));
  }
  return Variant(std::move(array));
}

std::vector<uint16_t> VariantToRegisters(const RegisterItem& item, const Variant& value,
                                         const std::string& source) {
  const std::string typeName = item.type == RegisterType::Int16 ? "int16" : "uint16";
  if (!value.IsArray()) {
    Refuse("an array of " + std::to_string(item.count) + " " + typeName + " values is needed, " +
               "not " + Shown(value),
           source);
  }
  const VariantArray& array = value.Array();
  if (!array.Allocated()) Refuse("the array is not allocated", source);
  if (array.DimensionCount() != 1) {
    Refuse("the array has " + std::to_string(array.DimensionCount()) + " dimensions, one is needed",
           source);
  }
  // Surplus elements are allowed and ignored.
  if (array.ElementCount() < item.count) {
    Refuse("the array has " + std::to_string(array.ElementCount()) + " elements, at least " +
               std::to_string(item.count) + " are needed",
           source);
  }
  std::vector<uint16_t> registers(item.count);
  // Errors name an element by the array's own index: with a lower bound of 1, the first one is
  // "element 1".
  const int32_t lower = array.Lbound(1);
  for (std::size_t i = 0; i < registers.size(); ++i) {
    const Variant& element = array.Elements()[i];
    const std::string where = "element " + std::to_string(lower + static_cast<int32_t>(i)) + " (" +
                              Shown(element) + ") is no " + typeName + " value";
    try {
      if (item.type == RegisterType::Int16) {
        // The cast keeps the bit pattern, so -1 is written as 0xFFFF.
        registers[i] = static_cast<uint16_t>(element.ToInteger());
      } else {
        const int32_t v = element.ToLong();
        // Thrown inside the try, so that 70000 or -1 is refused with the element's position, just
        // like a failed conversion.
        if (v < 0 || v > 65535) throw RuntimeError(tarvik::err::kOverflow);
        registers[i] = static_cast<uint16_t>(v);
      }
    } catch (const RuntimeError& e) {
      Refuse(where + ": " + e.Description(), source);
    }
  }
  return registers;
}

}  // namespace tarvik::modbus
