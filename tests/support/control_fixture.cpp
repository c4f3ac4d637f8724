/*
 * Drives one control per test and turns its visible state into plain strings and values to
 * compare. The surface is read through the control, process variables through the test store's
 * values, and log lines from the file in tempDir. Variable names and the log path are built from
 * the control's current state, so they fit only once Init has set the machine and number.
 */
#include "support/control_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvik {

ControlTest::ControlTest() { control = Tarvik::Create(site, module); }

// Releases the control while the site and module it was created with still exist.
ControlTest::~ControlTest() { control.reset(); }

void ControlTest::Init(int16_t nummer, int16_t maschine, const std::string& bezeichnung) {
  control->Init(nummer, maschine, bezeichnung, true);
}

// Colours hold red in the lowest byte, so 0x00FFFF is yellow. An unlisted one comes back as hex
// digits, to show in the failure text.
std::string ControlTest::Lamp() const {
  switch (control->GetSurface().ShapeKomm.FillColor()) {
    case 0x000000: return "black";
    case 0x00FFFF: return "yellow";
    case 0x0000C0: return "darkred";
    case 0x008000: return "green";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%06X", control->GetSurface().ShapeKomm.FillColor());
      return buf;
    }
  }
}

std::string ControlTest::View() const {
  return "lamp=" + Lamp() + " status='" + Status() + "' error='" + Error() + "'";
}

std::string ControlTest::PvName(const std::string& suffix) const {
  const auto& s = control->State();
  return ProcessVariableName(s.MaschinenBezeichnung, s.Nummer, suffix);
}

Variant ControlTest::Pv(const std::string& suffix) const {
  return store->values.ReadValue(PvName(suffix));
}

void ControlTest::SetPv(const std::string& suffix, const Variant& v) {
  store->values.WriteValue(PvName(suffix), v);
}

std::string ControlTest::LogPath() const {
  const auto& s = control->State();
  return tempDir + "/OcxHotMelt_" + s.MaschinenBezeichnung + "_" + std::to_string(s.Nummer) +
         ".log";
}

std::vector<std::string> ControlTest::LogLines() const {
  // Binary mode keeps CR LF as written; a file that cannot be opened gives no lines.
  std::ifstream in(LogPath(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> lines;
  std::string all = ss.str();
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) {
      // Marks a tail without CR LF, so it cannot equal an expected line.
      lines.push_back(all.substr(pos) + "<no CR LF>");
      break;
    }
    lines.push_back(all.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::vector<std::string> ControlTest::ReportNames() const {
  std::vector<std::string> names;
  for (const auto& r : reports) {
    // Keeps what follows the last marker: "a###b###c" gives "c".
    const auto pos = r.text.rfind("###");
    names.push_back(pos == std::string::npos ? r.text : r.text.substr(pos + 3));
  }
  return names;
}

// Int16Array(3, 2) holds 2, 3, 4; n = 0 gives the bounds 0 to -1, an array without elements.
Variant Int16Array(int n, int16_t first) {
  VariantArray a(VarType::Integer, {{0, n - 1}});
  for (int i = 0; i < n; ++i) a.Set({i}, Variant::Integer(static_cast<int16_t>(first + i)));
  return Variant(a);
}

}  // namespace tarvik
