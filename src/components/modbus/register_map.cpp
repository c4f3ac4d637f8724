/*
 * Turns register map text into a checked map and back. Each line passes through field splitting,
 * kind, address, count and type in turn, and the first violation throws with the origin and line
 * number, so a caller gets a complete map or none.
 */
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/modbus/modbus_frame.h"
#include "components/modbus/register_map_text.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {
namespace {

// A holding item is written as well as read, so it takes what one write carries.
constexpr int kMaxHoldingCount = kMaxWriteRegisters;
constexpr int kMaxInputCount = kMaxReadRegisters;

[[noreturn]] void Bad(const std::string& origin, int line, const std::string& what) {
  throw RuntimeError(err::kBadRegisterMap, origin + " line " + std::to_string(line) + ": " + what,
                     "RegisterMap");
}

// The whole field must be a decimal number: "12x" fails because parsing stops before the end, and
// an empty field or a leading plus sign is refused by from_chars.
bool ParseInt(std::string_view text, long& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

const char* KindName(RegisterKind k) { return k == RegisterKind::Holding ? "holding" : "input"; }
const char* TypeName(RegisterType t) { return t == RegisterType::Int16 ? "int16" : "uint16"; }

}  // namespace

// SetTemp covers the 30 holding registers 100 to 129, Version the input registers 0 and 1.
RegisterMap DefaultRegisterMap() {
  return {
      {"HotmeltTest\\Version", {RegisterKind::Input, 0, 2, RegisterType::Uint16}},
      {"HotmeltTest\\SetTemp", {RegisterKind::Holding, 100, 30, RegisterType::Int16}},
  };
}

RegisterMap ParseRegisterMap(std::string_view text, const std::string& origin) {
  RegisterMap map;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A comment may start anywhere, even inside a word, so an item name cannot contain '#'. Nor
    // can it contain white space, which separates the fields.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.empty()) continue;
    if (f.size() != 5) {
      Bad(origin, number,
          "expected NAME KIND ADDRESS COUNT TYPE, found " + std::to_string(f.size()) + " fields");
    }
    RegisterItem item;
    if (f[1] == "holding") {
      item.kind = RegisterKind::Holding;
    } else if (f[1] == "input") {
      item.kind = RegisterKind::Input;
    } else {
      Bad(origin, number, "kind \"" + f[1] + "\" is neither holding nor input");
    }
    long address = 0;
    if (!ParseInt(f[2], address) || address < 0 || address > 65535) {
      Bad(origin, number, "address \"" + f[2] + "\" is not a number from 0 to 65535");
    }
    // The limit depends on the kind, so the kind has to be settled before the count is judged.
    const long maxCount = item.kind == RegisterKind::Holding ? kMaxHoldingCount : kMaxInputCount;
    long count = 0;
    if (!ParseInt(f[3], count) || count < 1 || count > maxCount) {
      Bad(origin, number,
          "count \"" + f[3] + "\" is not a number from 1 to " + std::to_string(maxCount) + " for " +
              f[1] + " registers");
    }
    // The sum is one past the last register: address 65530 with count 6 gives 65536 and is
    // accepted, ending at 65535, while count 7 is refused.
    if (address + count > 65536) {
      Bad(origin, number,
          "registers " + f[2] + " to " + std::to_string(address + count - 1) +
              " run past register 65535");
    }
    if (f[4] == "int16") {
      item.type = RegisterType::Int16;
    } else if (f[4] == "uint16") {
      item.type = RegisterType::Uint16;
    } else {
      Bad(origin, number, "type \"" + f[4] + "\" is neither int16 nor uint16");
    }
    // The range checks above make both narrowing casts lossless.
    item.address = static_cast<uint16_t>(address);
    item.count = static_cast<uint16_t>(count);
    // emplace leaves an existing entry alone and reports it, so a duplicate name is an error
    // rather than a silent override.
    if (!map.emplace(f[0], item).second) {
      Bad(origin, number, "item \"" + f[0] + "\" is mapped twice");
    }
  }
  if (map.empty()) {
    throw RuntimeError(err::kBadRegisterMap, origin + ": maps no item", "RegisterMap");
  }
  return map;
}

RegisterMap LoadRegisterMap(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw RuntimeError(tarvik::err::kFileNotFound, "Register map not found: " + path,
                       "RegisterMap");
  }
  std::ostringstream text;
  // An empty file leaves the text empty, which the parser then refuses as mapping no item. Bytes
  // are read untranslated, and a carriage return at a line's end counts as white space when the
  // fields are split.
  text << file.rdbuf();
  return ParseRegisterMap(text.str(), path);
}

// The heading starts with '#', so the parser drops it when the text is read back.
std::string FormatRegisterMap(const RegisterMap& map) {
  std::string out = "# item kind address count type\n";
  for (const auto& [name, item] : map) {
    out += name + ' ' + KindName(item.kind) + ' ' + std::to_string(item.address) + ' ' +
           std::to_string(item.count) + ' ' + TypeName(item.type) + '\n';
  }
  return out;
}

}  // namespace tarvik::modbus
