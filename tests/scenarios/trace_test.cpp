// The panel's trace as a whole: calls attributed to the control they were made for, also
// when the handlers of two controls nest, the faults the panel sets through its wrappers,
// and a script with a bad line that runs nothing.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/unit_ranges.h"
#include "panel/panel.h"
#include "panel/scenario.h"

namespace tarvik::panel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    char pattern[] = "/tmp/tarvik-panel-test-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~TraceTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs `script` (which must be valid) and returns the trace's lines as JSON.
  std::vector<Json> Run(const std::string& script) {
    std::istringstream in(script);
    Script s = ParseScript(in);
    for (const auto& e : s.errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
    std::ostringstream out;
    {
      VirtualLoop loop;
      Tracer tracer(loop, &out);
      PanelSetup setup;
      setup.appDir = dir_ + "/Ocx";
      Panel panel(loop, tracer, setup);
      panel.Add("1");
      RunCommands(s.commands, loop, panel);
    }
    std::vector<Json> lines;
    std::istringstream trace(out.str());
    for (std::string line; std::getline(trace, line);) lines.push_back(Json::parse(line));
    return lines;
  }

  static std::vector<Json> Only(const std::vector<Json>& lines, const std::string& ev) {
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l["ev"] == ev) out.push_back(l);
    return out;
  }

  std::string dir_;
};

// Both controls tick at the same instants, and a tick yields at its end, so the tick of
// one control runs inside the other's. Every call must still name the right control:
// the unit number ends each variable's name and each log file's name.
TEST_F(TraceTest, EveryCallNamesTheControlItWasMadeFor) {
  const auto lines =
      Run("init 1 0 M1\nnew 2\ninit 2 0 M1\n"
          "pv set _hm_settemp i16[0..19]=170\npv set _hm_send true\nwait 40s\n");
  int checked = 0;
  for (const auto& l : lines) {
    const std::string ev = l["ev"];
    const std::string c = l["c"];
    if (ev == "pv.read" || ev == "pv.write") {
      const std::string name = l["name"];
      EXPECT_EQ(name.substr(name.size() - 2), c + ">") << l.dump();
      ++checked;
    } else if (ev == "log") {
      EXPECT_THAT(std::string(l["file"]), ::testing::EndsWith("_" + c + ".log")) << l.dump();
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
  // The write request of control 2 is served by control 2 alone.
  std::vector<std::string> puts;
  for (const auto& l : Only(lines, "device.put")) puts.push_back(l["c"]);
  EXPECT_THAT(puts, ElementsAre("2"));
  // Keys come in their fixed order.
  EXPECT_THAT(lines.front().dump(), ::testing::StartsWith(R"({"t":0,"c":"1","ev":"log","file":)"));
}

TEST_F(TraceTest, MissingServerClassesAndAFailingStoreShowAsReports) {
  const auto lines =
      Run("unregister\n"
          "init 1 0 M1\n"
          "register\n"
          "pv fail write _hm_zustand 70 \"Permission denied\"\n"
          "wait 3s\n");
  EXPECT_TRUE(Only(lines, "device.create").empty());  // no class to ask
  std::vector<std::string> reports;
  for (const auto& r : Only(lines, "report"))
    reports.push_back(std::to_string(int(r["number"])) + " " + std::string(r["source"]) + " " +
                      std::string(r["text"]).substr(32) + (r["first"] ? " first" : ""));
  EXPECT_THAT(reports, ElementsAre("429 XQB_Tarvik Tarvik.InitLet first",
                                   "429 XQB_Tarvik Tarvik.InitLet", "91 XQB_Tarvik Tarvik.InitLet",
                                   "70 ProcessVariables Tarvik.Timer500_Timer",
                                   "70 ProcessVariables Tarvik.UserControl_Terminate"));
  const auto writes = Only(lines, "pv.write");
  ASSERT_EQ(writes.size(), 2u);  // the tick's and the teardown's, both failing
  EXPECT_EQ(writes[0]["error"]["number"], 70);
  EXPECT_EQ(writes[0]["value"], "i16:1");
}

TEST_F(TraceTest, AReportThatCannotBeHandedOverIsLostAndTheNextCountsAsFirst) {
  const auto lines =
      Run("init 1 0 M1\n"
          "messenger fail\n"
          "pv fail read _hm_zustand 13 \"Type mismatch\"\n"
          "wait 3s\n"
          "messenger ok\n"
          "wait 1s\n");
  const auto reports = Only(lines, "report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["t"], 4000);
  EXPECT_EQ(reports[0]["first"], true);
}

TEST_F(TraceTest, ScriptWithABadLineRunsNothingAndEndsWithTwo) {
  const std::string script = dir_ + "/bad.scn";
  const std::string trace = dir_ + "/bad.trace";
  std::ofstream(script) << "init 1 0 M1\nwait 2 s\nwait 2s\nclick Nothing\n";
  std::ostringstream err;
  ScenarioOptions options{script, trace, {}, {}};
  options.setup.appDir = dir_ + "/Ocx";
  EXPECT_EQ(RunScenario(options, err), 2);
  EXPECT_THAT(err.str(), HasSubstr(script + ":2: "));
  EXPECT_THAT(err.str(), HasSubstr(script + ":4: 'Nothing' takes no clicks"));
  EXPECT_FALSE(std::filesystem::exists(trace));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/OcxHotMelt_M1_1.log"));
}

// A scenario of a panel of units: each control comes up named after its unit and
// configured, the script acts on the first, and names no control "1" that is not there.
TEST_F(TraceTest, AScenarioOfUnitsStartsWithEachUnitConfigured) {
  const std::string script = dir_ + "/units.scn";
  const std::string trace = dir_ + "/units.trace";
  std::ofstream(script) << "wait 6s\npv get _hm_zustand\nuse 7\ndestroy\n";
  ScenarioOptions options{script, trace, {}, ParseUnitRanges("3,5-7")};
  options.setup.appDir = dir_ + "/Ocx";
  options.designation = "L2";
  std::ostringstream err;
  ASSERT_EQ(RunScenario(options, err), 0) << err.str();
  std::vector<Json> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  std::vector<std::string> inits;
  for (const Json& l : Only(lines, "log"))
    if (l["line"].get<std::string>().ends_with("Tarvik.InitLet A False 2000"))
      inits.push_back(l["c"].get<std::string>() + " " + l["file"].get<std::string>());
  EXPECT_THAT(inits, ElementsAre("3 OcxHotMelt_L2_3.log", "5 OcxHotMelt_L2_5.log",
                                 "6 OcxHotMelt_L2_6.log", "7 OcxHotMelt_L2_7.log"));
  const auto values = Only(lines, "value");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["c"], "3");
  EXPECT_EQ(values[0]["value"], "i16:3");

  std::ofstream(script) << "use 1\n";
  EXPECT_EQ(RunScenario(options, err), 2);
  EXPECT_THAT(err.str(), HasSubstr(":1: no control named '1'"));
}

TEST(UnitRangesTest, NumbersAndRangesInOrderAndEachBadPartNamed) {
  EXPECT_THAT(ParseUnitRanges("1,3,10-12"), ElementsAre(1, 3, 10, 11, 12));
  EXPECT_EQ(ParseUnitRanges("1-1000").size(), 1000u);
  EXPECT_THAT(ParseUnitRanges("0,32767"), ElementsAre(0, 32767));
  const std::pair<const char*, const char*> bad[] = {
      {"", "empty"},
      {"1,,2", "empty"},
      {"2,", "empty"},
      {"x", "'x' is neither"},
      {"1-", "'1-' is neither"},
      {"-3", "'-3' is neither"},
      {"1-2-3", "neither"},
      {"+4", "neither"},
      {"5-3", "5-3 runs backwards"},
      {"32768", "out of range"},
      {"1-99999", "out of range"},
      {"2,1-3", "unit 2 is given twice"},
  };
  for (const auto& [text, message] : bad) {
    try {
      ParseUnitRanges(text);
      ADD_FAILURE() << "'" << text << "' was taken";
    } catch (const CommandError& e) {
      EXPECT_THAT(e.Message(), HasSubstr(message)) << text;
    }
  }
}

// The trace writes its lines itself; every text and number must come out as the JSON
// library writes it, so that traces keep their bytes. Ill-formed UTF-8 included.
TEST(TraceLineTest, WritesTextsAndNumbersAsTheJsonLibraryDoes) {
  const std::string texts[] = {
      "",
      "plain",
      "Überschrift °C",
      "quote \" backslash \\ slash /",
      std::string("\0\x01\b\t\n\v\f\r\x1b\x1f", 10),
      "\x7f del",
      "\xc2\x85 next line, \xc2\x9f, \xc2\xa0",
      "\xe2\x82\xac \xf0\x9f\x98\x80",
      "lone \xff and \x80",
      "cut \xe2\x82",
      "overlong \xc0\x80 \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "past the end \xf4\x90\x80\x80",
      // Long runs, a byte to escape at each place of an eight-byte block.
      "0123456789abcdef\x01ghij\"klmnopq\\rstuvwxÄyz012345\x1f"
      "6789abc\x7f~defghijklmnopqrstuv",
      "Ch1.M1_T_hotmelt<.mM1_hm_zustand1> Ch1.M1_T_hotmelt<.mM1_hm_send1>\n",
      // Short texts, read in overlapping pieces: a byte to escape first, inside and last.
      "\"",
      "a\n",
      "a\"b",
      "abcd\"fg",
      "abcdefg\\",
      "abcdefghijklmno\x01",
      "\x01"
      "bcdefghijklmnopq",
  };
  const double numbers[] = {0, -7, 429, 1.5, -2.25e-7, 1e300, 9.5e15};
  for (const std::string& text : texts) {
    for (const double number : numbers) {
      VirtualLoop loop;
      std::ostringstream out;
      Tracer tracer(loop, &out);
      tracer.Line(text, "ev").Text("k", text).Number("n", number).Write();
      tracer.Flush();
      Json expected;
      expected["t"] = 0;
      expected["c"] = text;
      expected["ev"] = "ev";
      expected["k"] = text;
      if (std::trunc(number) == number && std::abs(number) < 9.0e15)
        expected["n"] = static_cast<std::int64_t>(number);
      else
        expected["n"] = number;
      EXPECT_EQ(out.str(), expected.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n")
          << "text " << ::testing::PrintToString(text) << ", number " << number;
    }
  }
}

// Lines that repeat every tick are copied from the last such line, their value's text too
// while the value stays identical: each must still have the bytes of a line made afresh,
// also for a value equal to the last but written otherwise (-0 after 0), and for the same
// name read for another control.
TEST(TraceLineTest, ARepeatingLineHasTheBytesOfOneMadeAfresh) {
  VariantArray same(VarType::Integer, {Bounds{0, 19}});
  for (int32_t i = 0; i <= 19; ++i) same.Set({i}, Variant::Integer(170));
  VariantArray other = same;
  other.Set({3}, Variant::Integer(-1));
  const Variant values[] = {Variant::Integer(3),
                            Variant::Integer(3),
                            Variant::Integer(4),
                            Variant::Long(4),
                            Variant::Double(0),
                            Variant::Double(-0.0),
                            Variant::Double(-0.0),
                            Variant::Single(0),
                            Variant::String("a\"b"),
                            Variant::String("a\"b"),
                            Variant::String("c"),
                            Variant::Boolean(true),
                            Variant(),
                            Variant::Null(),
                            Variant(same),
                            Variant(other),
                            Variant::Integer(3)};
  const std::string names[] = {"Ch1.M1_T_hotmelt<.mM1_hm_zustand1>",
                               "Ch1.M1_T_hotmelt<.mM1_hm_send1>"};
  VirtualLoop loop;
  std::ostringstream out;
  Tracer tracer(loop, &out);
  for (const Variant& value : values) {
    for (const std::string& name : names) {
      for (const char* control : {"1", "2", "11"}) {
        tracer.GetNamed(control, "pv.read", "name", name).Value("value", value).Write();
        tracer.Line(control, "pv.read").Text("name", name).Value("value", value).Write();
      }
    }
    loop.RunFor(Millis(1000));
  }
  tracer.Flush();
  std::istringstream lines(out.str());
  std::size_t compared = 0;
  for (std::string repeated, fresh; std::getline(lines, repeated) && std::getline(lines, fresh);) {
    EXPECT_EQ(repeated, fresh);
    ++compared;
  }
  EXPECT_EQ(compared, std::size(values) * std::size(names) * 3);
}

}  // namespace
}  // namespace tarvik::panel
