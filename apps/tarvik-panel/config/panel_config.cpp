#include "config/panel_config.h"

#include <toml++/toml.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "config/toml_nesting.h"

namespace tarvik::panel {
namespace {

namespace fs = std::filesystem;

// The file's text, held to bounds before the parser sees it: a configuration takes a few
// hundred bytes and three levels ([[unit]] and its keys), and the parser recurses once per
// level of what it builds.
std::string BoundedText(const std::string& file) {
  constexpr std::size_t kMaxBytes = 1 << 20;
  constexpr std::size_t kMaxDepth = 32;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ConfigError(file + ": cannot be opened: " + std::strerror(errno));
  std::string text(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw ConfigError(file + ": cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxBytes)
    throw ConfigError(file + ": longer than " + std::to_string(kMaxBytes) + " bytes");
  if (const std::size_t line = TomlNestingLine(text, kMaxDepth))
    throw ConfigError(file + ":" + std::to_string(line) + ": nested deeper than " +
                      std::to_string(kMaxDepth) + " levels");
  return text;
}

// Reports faults as FILE:LINE: KEY: what is wrong.
class Reader {
 public:
  Reader(std::string file, fs::path folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  [[noreturn]] void Fail(const toml::source_region& where, const std::string& key,
                         const std::string& what) const {
    Fail(where.begin.line, key, what);
  }
  [[noreturn]] void Fail(toml::source_index line, const std::string& key,
                         const std::string& what) const {
    throw ConfigError(file_ + ":" + std::to_string(line) + ": " + key + ": " + what);
  }

  // Every key of `table` must be one of `known`.
  void OnlyKnown(const toml::table& table, const std::string& prefix,
                 std::initializer_list<std::string_view> known) const {
    for (auto&& [key, value] : table) {
      bool ok = false;
      for (std::string_view k : known) ok = ok || key.str() == k;
      if (!ok) Fail(key.source(), prefix + std::string(key.str()), "unknown key");
    }
  }

  // The value of `key` if it is there, as a T (a fault saying it `must` be one otherwise);
  // the node for the fault of a value of the right type that is wrong.
  template <class T>
  std::optional<std::pair<T, const toml::node*>> Typed(const toml::table& table,
                                                       const std::string& prefix,
                                                       std::string_view key,
                                                       const char* must) const {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    const auto* v = node->as<T>();
    if (!v) Fail(node->source(), prefix + std::string(key), must);
    return std::pair<T, const toml::node*>(v->get(), node);
  }

  std::optional<std::string> Text(const toml::table& table, const std::string& prefix,
                                  std::string_view key) const {
    const auto t = Typed<std::string>(table, prefix, key, "must be a string");
    if (!t) return std::nullopt;
    for (unsigned char c : t->first) {
      if (c < 0x20 || c == 0x7F)
        Fail(t->second->source(), prefix + std::string(key), "holds a control character");
    }
    return t->first;
  }

  std::optional<int16_t> Small(const toml::table& table, const std::string& prefix,
                               std::string_view key) const {
    const auto t = Typed<int64_t>(table, prefix, key, "must be an integer");
    if (!t) return std::nullopt;
    if (t->first < std::numeric_limits<int16_t>::min() ||
        t->first > std::numeric_limits<int16_t>::max())
      Fail(t->second->source(), prefix + std::string(key), "must lie in -32768..32767");
    return static_cast<int16_t>(t->first);
  }

  std::optional<bool> Flag(const toml::table& table, const std::string& prefix,
                           std::string_view key) const {
    const auto t = Typed<bool>(table, prefix, key, "must be true or false");
    return t ? std::optional<bool>(t->first) : std::nullopt;
  }

  // A path as written, taken from the file's folder when it is relative.
  std::string Path(const std::string& value) const {
    if (value.empty()) return value;
    const fs::path p(value);
    return p.is_absolute() ? value : (folder_ / p).lexically_normal().string();
  }

  // Runs a link's own check of a value and reports its fault at the value's line.
  void Check(const std::function<void(const std::string&)>& rule, const toml::table& table,
             const std::string& prefix, std::string_view key, const std::string& value) const {
    if (!rule || value.empty()) return;
    try {
      rule(value);
    } catch (const std::exception& e) {
      Fail(table.get(key)->source(), prefix + std::string(key), e.what());
    }
  }

 private:
  std::string file_;
  fs::path folder_;
};

}  // namespace

PanelConfig LoadPanelConfig(const std::string& file, const ConfigChecks& checks) {
  const std::string text = BoundedText(file);
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    if (e.source().begin.line == 0) throw ConfigError(file + ": " + std::string(e.description()));
    throw ConfigError(file + ":" + std::to_string(e.source().begin.line) + ": " +
                      std::string(e.description()));
  }
  const Reader r(file, fs::absolute(fs::path(file)).parent_path());
  r.OnlyKnown(root, "", {"name", "app_dir", "language", "store", "unit"});

  PanelConfig config;
  config.name = r.Text(root, "", "name").value_or("");
  config.appDir = r.Path(r.Text(root, "", "app_dir").value_or(""));
  config.language = r.Text(root, "", "language").value_or("");
  if (!config.language.empty() && config.language != "de" && config.language != "en")
    r.Fail(root.get("language")->source(), "language", "must be \"de\" or \"en\"");

  if (const toml::node* node = root.get("store")) {
    const toml::table* store = node->as_table();
    if (!store) r.Fail(node->source(), "store", "must be a table ([store])");
    r.OnlyKnown(*store, "store.", {"url", "user", "password_file", "ca_file"});
    config.store.url = r.Text(*store, "store.", "url").value_or("");
    if (config.store.url.empty()) r.Fail(node->source(), "store.url", "is missing");
    r.Check(checks.store, *store, "store.", "url", config.store.url);
    config.store.user = r.Text(*store, "store.", "user").value_or("");
    config.store.passwordFile = r.Path(r.Text(*store, "store.", "password_file").value_or(""));
    // The store reads the password only when it connects, where this file's lines are
    // no longer known; a password file that cannot be read is found here instead.
    if (!config.store.passwordFile.empty() && !std::ifstream(config.store.passwordFile))
      r.Fail(store->get("password_file")->source(), "store.password_file",
             config.store.passwordFile + " cannot be read");
    config.store.caFile = r.Path(r.Text(*store, "store.", "ca_file").value_or(""));
  }

  // The file describes a plant: every unit says where it is, a device or the built-in
  // simulated unit, so that a unit whose device was forgotten does not run unnoticed
  // against a simulation.
  const toml::node* unitsNode = root.get("unit");
  if (unitsNode) {
    const toml::array* units = unitsNode->as_array();
    if (!units) r.Fail(unitsNode->source(), "unit", "must be an array of tables ([[unit]])");
    std::set<int16_t> seen;
    int index = 0;
    // The first unit with a device and the first simulated one, to refuse a mix.
    std::optional<int16_t> onDevice;
    std::optional<int16_t> firstSimulated;
    for (const toml::node& entry : *units) {
      const std::string prefix = "unit[" + std::to_string(index++) + "].";
      const toml::table* t = entry.as_table();
      if (!t) r.Fail(entry.source(), prefix.substr(0, prefix.size() - 1), "must be a table");
      r.OnlyKnown(
          *t, prefix,
          {"number", "machine_index", "designation", "device", "simulated", "register_map"});
      UnitSettings unit;
      const auto number = r.Small(*t, prefix, "number");
      if (!number) r.Fail(entry.source(), prefix + "number", "is missing");
      unit.number = *number;
      if (!seen.insert(unit.number).second)
        r.Fail(t->get("number")->source(), prefix + "number",
               "unit " + std::to_string(unit.number) + " is configured twice");
      unit.machineIndex = r.Small(*t, prefix, "machine_index").value_or(0);
      unit.designation = r.Text(*t, prefix, "designation").value_or("M1");
      unit.device = r.Text(*t, prefix, "device").value_or("");
      const bool simulated = r.Flag(*t, prefix, "simulated").value_or(false);
      if (simulated && t->get("device"))
        r.Fail(t->get("simulated")->source(), prefix + "simulated",
               "a simulated unit has no device; give the one or the other");
      if (!simulated && unit.device.empty()) {
        const toml::node* device = t->get("device");
        r.Fail(device ? device->source() : entry.source(), prefix + "device",
               std::string(device ? "is empty" : "is missing") +
                   " (simulated = true runs the unit on the built-in simulated unit)");
      }
      if (unit.device == "builtin")
        r.Fail(t->get("device")->source(), prefix + "device",
               "the built-in simulated unit is chosen with simulated = true");
      r.Check(checks.device, *t, prefix, "device", unit.device);
      unit.registerMap = r.Path(r.Text(*t, prefix, "register_map").value_or(""));
      if (!unit.registerMap.empty() && unit.device.empty())
        r.Fail(t->get("register_map")->source(), prefix + "register_map",
               "goes with a device of the unit");
      r.Check(checks.registerMap, *t, prefix, "register_map", unit.registerMap);
      // A panel talks either to devices alone or to simulated units alone: a control
      // without a device among others with one would get no data-access object.
      std::optional<int16_t>& first = simulated ? firstSimulated : onDevice;
      if (!first) first = unit.number;
      if (onDevice && firstSimulated) {
        const std::string key = simulated ? "simulated" : "device";
        r.Fail(t->get(key)->source(), prefix + key,
               "unit " + std::to_string(*firstSimulated) + " is simulated and unit " +
                   std::to_string(*onDevice) +
                   " has a device; a panel's units are all simulated or all on devices");
      }
      config.units.push_back(std::move(unit));
    }
  }
  if (config.units.empty())
    r.Fail(unitsNode ? unitsNode->source().begin.line : 1, "unit",
           "the file names no unit; give each a [[unit]] table with its number and its device "
           "(or simulated = true)");
  return config;
}

PerUnit SplitPerUnit(const std::string& option) {
  const auto eq = option.find('=');
  if (eq == std::string::npos || eq == 0 || eq > 5) return {std::nullopt, option};
  for (size_t i = 0; i < eq; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(option[i]))) return {std::nullopt, option};
  }
  const int n = std::stoi(option.substr(0, eq));
  if (n > std::numeric_limits<int16_t>::max()) return {std::nullopt, option};
  return {static_cast<int16_t>(n), option.substr(eq + 1)};
}

}  // namespace tarvik::panel
