// The register map file: a text either is refused with the map's own error or gives a
// map whose written form reads back as the same map.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/modbus/register_map_text.h"
#include "fuzz_check.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

using tarvik::fuzz::Check;
namespace modbus = tarvik::modbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  modbus::RegisterMap map;
  try {
    map = modbus::ParseRegisterMap(text, "fuzz.map");
  } catch (const tarvik::RuntimeError& e) {
    Check(e.Number() == modbus::err::kBadRegisterMap,
          "a bad map raised error " + std::to_string(e.Number()));
    return 0;
  }
  const std::string written = modbus::FormatRegisterMap(map);
  modbus::RegisterMap again;
  try {
    again = modbus::ParseRegisterMap(written, "written.map");
  } catch (const tarvik::RuntimeError& e) {
    Check(false, "a written map does not read back: " + e.Description() + "\n" + written);
  }
  Check(again == map, "a written map reads back as another map:\n" + written);
  return 0;
}
