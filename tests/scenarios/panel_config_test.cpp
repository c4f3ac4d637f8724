// The panel's configuration file and the per-unit device options.
#include "config/panel_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/device_options.h"
#include "config/store_options.h"

namespace tarvik::panel {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarvik_config_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& text) {
    const fs::path p = dir_ / "panel.toml";
    std::ofstream(p) << text;
    return p.string();
  }
  // The message of the fault, with the file's path cut to its name.
  std::string Fault(const std::string& text, const ConfigChecks& checks = {}) {
    const std::string path = Write(text);
    try {
      LoadPanelConfig(path, checks);
    } catch (const ConfigError& e) {
      std::string m = e.what();
      if (m.rfind(path, 0) == 0) m = "panel.toml" + m.substr(path.size());
      return m;
    }
    return "no fault";
  }
  fs::path dir_;
};

TEST_F(ConfigFile, AWholeFileIsReadWithItsPathsTakenFromItsFolder) {
  std::ofstream(dir_ / "secret") << "password\n";
  const std::string path = Write(R"(
name = "line1"
app_dir = "run/Ocx"
language = "en"
[store]
url = "mqtt://broker:1883/plant"
user = "panel"
password_file = "secret"
ca_file = "/etc/ca.pem"
[[unit]]
number = 1
device = "modbus://10.0.0.5:502/3"
register_map = "maps/tank.map"
[[unit]]
number = 2
machine_index = 4
designation = "M7"
device = "modbus://10.0.0.6:502"
)");
  const PanelConfig c = LoadPanelConfig(path);
  EXPECT_EQ(c.name, "line1");
  EXPECT_EQ(c.appDir, (dir_ / "run/Ocx").string());
  EXPECT_EQ(c.language, "en");
  EXPECT_EQ(c.store.url, "mqtt://broker:1883/plant");
  EXPECT_EQ(c.store.user, "panel");
  EXPECT_EQ(c.store.passwordFile, (dir_ / "secret").string());
  EXPECT_EQ(c.store.caFile, "/etc/ca.pem");
  ASSERT_EQ(c.units.size(), 2u);
  EXPECT_EQ(c.units[0].number, 1);
  EXPECT_EQ(c.units[0].machineIndex, 0);
  EXPECT_EQ(c.units[0].designation, "M1");
  EXPECT_EQ(c.units[0].device, "modbus://10.0.0.5:502/3");
  EXPECT_EQ(c.units[0].registerMap, (dir_ / "maps/tank.map").string());
  EXPECT_EQ(c.units[1].number, 2);
  EXPECT_EQ(c.units[1].machineIndex, 4);
  EXPECT_EQ(c.units[1].designation, "M7");
  EXPECT_EQ(c.units[1].device, "modbus://10.0.0.6:502");

  const PanelConfig s =
      LoadPanelConfig(Write("[[unit]]\nnumber = 1\nsimulated = true\n[[unit]]\nnumber = 2\n"
                            "simulated = true\n"));
  ASSERT_EQ(s.units.size(), 2u);
  // A simulated unit has no device.
  EXPECT_EQ(s.units[0].device, "");
  EXPECT_EQ(s.units[1].device, "");
}

// The example that the README and the deployment notes start from is a file the panel
// takes, with the panel's own checks of its values.
TEST(ConfigExample, TheDocumentedFileIsAccepted) {
  const PanelConfig c = LoadPanelConfig(TARVIK_SOURCE_DIR "/docs/tarvik-panel.toml",
                                        {CheckDevice, CheckRegisterMap, CheckStoreUrl});
  ASSERT_EQ(c.units.size(), 2u);
  EXPECT_EQ(c.units[0].device, "modbus://127.0.0.1:1502/1");
  EXPECT_EQ(c.units[1].device, "modbus://127.0.0.1:1503/1");
}

TEST_F(ConfigFile, EveryFaultNamesFileLineAndKey) {
  const ConfigChecks checks{[](const std::string& d) {
                              if (d.rfind("modbus://", 0) != 0)
                                throw std::invalid_argument("not a modbus:// address");
                            },
                            {},
                            [](const std::string& u) {
                              if (u.rfind("mqtt://", 0) != 0)
                                throw std::invalid_argument("not an mqtt:// address");
                            }};
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {"nme = \"x\"\n", "panel.toml:1: nme: unknown key"},
      {"name = 5\n", "panel.toml:1: name: must be a string"},
      {"language = \"fr\"\n", "panel.toml:1: language: must be \"de\" or \"en\""},
      {"name = \"a\\nb\"\n", "panel.toml:1: name: holds a control character"},
      {"[store]\nurl = \"http://x\"\n", "panel.toml:2: store.url: not an mqtt:// address"},
      {"[store]\nurl = \"mqtt://x\"\npassword = \"secret\"\n",
       "panel.toml:3: store.password: unknown key"},
      {"[store]\nuser = \"u\"\n", "panel.toml:1: store.url: is missing"},
      {"store = 1\n", "panel.toml:1: store: must be a table ([store])"},
      {"[[unit]]\nnumber = 1\ndevice = \"tcp://x\"\n",
       "panel.toml:3: unit[0].device: not a modbus:// address"},
      {"[[unit]]\nnumber = \"1\"\n", "panel.toml:2: unit[0].number: must be an integer"},
      {"[[unit]]\nnumber = 40000\n", "panel.toml:2: unit[0].number: must lie in -32768..32767"},
      {"[[unit]]\ndesignation = \"M1\"\n", "panel.toml:1: unit[0].number: is missing"},
      {"[[unit]]\nnumber = 1\nsimulated = true\n[[unit]]\nnumber = 1\n",
       "panel.toml:5: unit[1].number: unit 1 is configured twice"},
      {"[[unit]]\nnumber = 1\nsimulated = true\nregister_map = \"m\"\n",
       "panel.toml:4: unit[0].register_map: goes with a device of the unit"},
      {"[[unit]]\nnumber = 1\nport = 502\n", "panel.toml:3: unit[0].port: unknown key"},
      {"[store]\nurl = \"mqtt://x\"\npassword_file = \"/nonexistent/pw\"\n",
       "panel.toml:3: store.password_file: /nonexistent/pw cannot be read"},
      // Every unit says where it runs: on its device or on the built-in simulated unit.
      {"",
       "panel.toml:1: unit: the file names no unit; give each a [[unit]] table with its "
       "number and its device (or simulated = true)"},
      {"name = \"x\"\nunit = []\n",
       "panel.toml:2: unit: the file names no unit; give each a [[unit]] table with its "
       "number and its device (or simulated = true)"},
      {"[[unit]]\nnumber = 1\n",
       "panel.toml:1: unit[0].device: is missing (simulated = true runs the unit on the "
       "built-in simulated unit)"},
      {"[[unit]]\nnumber = 1\nsimulated = false\n",
       "panel.toml:1: unit[0].device: is missing (simulated = true runs the unit on the "
       "built-in simulated unit)"},
      {"[[unit]]\nnumber = 1\ndevice = \"\"\n",
       "panel.toml:3: unit[0].device: is empty (simulated = true runs the unit on the "
       "built-in simulated unit)"},
      {"[[unit]]\nnumber = 1\nsimulated = 1\n",
       "panel.toml:3: unit[0].simulated: must be true or false"},
      {"[[unit]]\nnumber = 1\ndevice = \"modbus://x\"\nsimulated = true\n",
       "panel.toml:4: unit[0].simulated: a simulated unit has no device; give the one or the "
       "other"},
      {"[[unit]]\nnumber = 1\ndevice = \"builtin\"\n",
       "panel.toml:3: unit[0].device: the built-in simulated unit is chosen with simulated = "
       "true"},
      {"[[unit]]\nnumber = 1\ndevice = \"modbus://x\"\n[[unit]]\nnumber = 2\nsimulated = true\n",
       "panel.toml:6: unit[1].simulated: unit 2 is simulated and unit 1 has a device; a "
       "panel's units are all simulated or all on devices"},
      {"[[unit]]\nnumber = 1\nsimulated = true\n[[unit]]\nnumber = 2\ndevice = \"modbus://x\"\n",
       "panel.toml:6: unit[1].device: unit 1 is simulated and unit 2 has a device; a "
       "panel's units are all simulated or all on devices"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fault(c.text, checks), c.fault) << c.text;
  // Not TOML at all: the parser's own words, with the line.
  EXPECT_THAT(Fault("name = \n"), ::testing::StartsWith("panel.toml:1: "));
  EXPECT_THAT(Fault("a = 1\nb = [\n"), ::testing::StartsWith("panel.toml:"));
}

TEST_F(ConfigFile, AFileThatCannotBeReadOrIsTooLargeIsAFault) {
  EXPECT_THROW(LoadPanelConfig((dir_ / "missing.toml").string()), ConfigError);
  fs::create_directories(dir_ / "folder.toml");
  EXPECT_THROW(LoadPanelConfig((dir_ / "folder.toml").string()), ConfigError);
  // Refused by its size before the parser takes it in, whatever it holds.
  const std::string unit = "[[unit]]\nnumber = 1\nsimulated = true\n";
  EXPECT_EQ(Fault(unit + "#" + std::string(1024 * 1024 - unit.size() - 2, 'x') + "\n"), "no fault");
  EXPECT_EQ(Fault(unit + "#" + std::string(1024 * 1024 - unit.size() - 1, 'x') + "\n"),
            "panel.toml: longer than 1048576 bytes");
}

// The parser recurses once per level, and limits arrays and inline tables to 256 levels
// but not the tables of dotted keys and headers: 50,000 parts overflowed its stack. The
// file is held to a depth before it is parsed (and to a size, above).
TEST_F(ConfigFile, AFileNestedTooDeeplyIsRefusedBeforeItIsParsed) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  const std::string deep = "panel.toml:2: nested deeper than 32 levels";
  const std::string unit = "[[unit]]\nnumber = 1\nsimulated = true\n";
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {"name = \"x\"\n" + repeat("a.", 200000) + "a = 1\n", deep},
      {"name = \"x\"\n[" + repeat("a.", 200000) + "a]\n", deep},
      {"name = \"x\"\nx = {" + repeat("a.", 200000) + "a = 1}\n", deep},
      {"name = \"x\"\nx = " + std::string(30000, '[') + std::string(30000, ']') + "\n", deep},
      {"name = \"x\"\nx = " + repeat("{a=", 30000) + "1" + std::string(30000, '}') + "\n", deep},
      // At the limit the parser reads it; the key is then the fault.
      {"name = \"x\"\nx = " + std::string(31, '[') + std::string(31, ']') + "\n",
       "panel.toml:2: x: unknown key"},
      {"name = \"x\"\nx = " + std::string(32, '[') + std::string(32, ']') + "\n", deep},
      // Brackets in strings and comments are no nesting.
      {"name = \"" + std::string(100, '[') + "\" # " + std::string(100, '{') + "\n" + unit,
       "no fault"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fault(c.text), c.fault) << c.text.substr(0, 40);
}

TEST(DeviceOptions, TheCommandLineOverridesTheFileAndAUnitsOwnValueOverridesABareOne) {
  const std::vector<UnitSettings> file{{1, 0, "M1", "modbus://a:1", ""},
                                       {2, 0, "M1", "modbus://b:1", "b.map"}};
  auto c = ChooseDevices({1, 2}, file, {}, {});
  EXPECT_EQ(c[1].device, "modbus://a:1");
  EXPECT_EQ(c[2].device, "modbus://b:1");
  EXPECT_EQ(c[2].registerMap, "b.map");

  c = ChooseDevices({1, 2}, file, {"2=modbus://c:1", "modbus://d:1"}, {"1=x.map"});
  EXPECT_EQ(c[1].device, "modbus://d:1");
  EXPECT_EQ(c[2].device, "modbus://c:1");
  EXPECT_EQ(c[1].registerMap, "x.map");

  c = ChooseDevices({3}, {}, {}, {});
  EXPECT_EQ(c[3].device, "builtin");
  // A simulated unit of the file is the built-in one until the command line gives it a device.
  const std::vector<UnitSettings> simulated{{3, 0, "M1", "", ""}};
  EXPECT_EQ(ChooseDevices({3}, simulated, {}, {})[3].device, "builtin");
  EXPECT_EQ(ChooseDevices({3}, simulated, {"3=modbus://e:1"}, {})[3].device, "modbus://e:1");

  EXPECT_THROW(ChooseDevices({1}, {}, {"5=modbus://x:1"}, {}), std::invalid_argument);
  EXPECT_THROW(ChooseDevices({1}, {}, {}, {"tank.map"}), std::invalid_argument);
}

// The text of the std::invalid_argument that `f` throws; "no fault" for none.
template <class F>
std::string FaultOf(F f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no fault";
}

// A store and a device are chosen by their address's scheme from one table each; the
// panel's memory and the built-in unit are in every build, and an address of a scheme the
// table lacks is refused with the kinds it has.
TEST(BackendTables, AnAddressChoosesItsKindByItsScheme) {
  using ::testing::HasSubstr;
  using ::testing::StartsWith;
  EXPECT_FALSE(MakeStore("", {}, "p", {{"M1", 1}}));
  EXPECT_FALSE(MakeStore("memory", {}, "p", {{"M1", 1}}));
  EXPECT_EQ(FaultOf([] { CheckStoreUrl("memory"); }), "no fault");
  EXPECT_EQ(FaultOf([] { CheckDevice("builtin"); }), "no fault");
  EXPECT_FALSE(DeviceRegistration(ChooseDevices({1, 2}, {}, {}, {})));

  EXPECT_THAT(FaultOf([] { CheckStoreUrl("redis://host"); }),
              HasSubstr("\"redis://host\": this panel has no store of that kind (it has memory"));
  // The scheme alone names the memory and the built-in unit; they take no address.
  EXPECT_THAT(FaultOf([] {
                MakeStore("memory://x", {}, "p", {{"M1", 1}});
              }),
              HasSubstr("takes no address"));
  EXPECT_THAT(FaultOf([] { DeviceRegistration(ChooseDevices({1}, {}, {"builtin://x"}, {})); }),
              HasSubstr("unit 1: \"builtin://x\": the built-in unit takes no address"));
  EXPECT_THAT(FaultOf([] { CheckDevice("tcp://h:502"); }),
              HasSubstr("\"tcp://h:502\": this panel has no device of that kind (it has builtin"));
  EXPECT_THAT(FaultOf([] { DeviceRegistration(ChooseDevices({1}, {}, {"tcp://h:1"}, {})); }),
              StartsWith("unit 1: \"tcp://h:1\": "));
  // The built-in unit has no server classes of its own, so it cannot share a panel with
  // units that have them.
  EXPECT_THAT(FaultOf([] {
                DeviceRegistration(ChooseDevices({1, 2}, {}, {"1=modbus://127.0.0.1:1502"}, {}));
              }),
              StartsWith("unit 2 has no device while others have one"));

  EXPECT_THAT(Stores().Help(), StartsWith("memory (the default)"));
  EXPECT_THAT(Devices().Help(), StartsWith("builtin (the simulated unit)"));
}

TEST(DeviceOptions, AUnitNumberInFrontIsTakenOnlyAsDigitsAndEquals) {
  struct Case {
    const char* option;
    int unit;  // -1: none
    const char* value;
  } cases[] = {{"2=modbus://x:1", 2, "modbus://x:1"},
               {"modbus://x:1/2", -1, "modbus://x:1/2"},
               {"=x", -1, "=x"},
               {"a=b", -1, "a=b"},
               {"99999=x", -1, "99999=x"},
               {"12=maps/a=b.map", 12, "maps/a=b.map"}};
  for (const Case& c : cases) {
    const PerUnit p = SplitPerUnit(c.option);
    EXPECT_EQ(p.unit ? *p.unit : -1, c.unit) << c.option;
    EXPECT_EQ(p.value, c.value) << c.option;
  }
}

}  // namespace
}  // namespace tarvik::panel
