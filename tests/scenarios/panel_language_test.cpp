// The panel's language: typed values read and written back, and the checks a scenario
// passes before anything runs.
#include <gmock/gmock.h>

#include <fstream>
#include <set>
#include <sstream>

#include "script/script.h"
#include "script/value_text.h"

namespace tarvik::panel {
namespace {

using ::testing::HasSubstr;

struct TextCase {
  const char* given;
  const char* written;
};

// What is read, and how the trace writes it; the written form reads back as the same.
constexpr TextCase kValues[] = {
    {"empty", "empty"},
    {"null", "null"},
    {"5", "i16:5"},
    {"-32768", "i16:-32768"},
    {"32768", "i32:32768"},
    {"i32:70000", "i32:70000"},
    {"1.5", "f64:1.5"},
    {"f32:1.5", "f32:1.5"},
    {"f32:0.1", "f32:0.1"},
    {"100000.0", "f64:100000"},
    {"f64:1e300", "f64:1e+300"},
    {"true", "bool:true"},
    {"bool:false", "bool:false"},
    {"\"a b\"", "str:\"a b\""},
    {R"(str:"say \"hi\" \\ # \t")", R"(str:"say \"hi\" \\ # \t")"},
    {"i16[0..3]{1, 2}", "i16[0..3]{1,2,0,0}"},
    {"i16[0..19]=160", "i16[0..19]=160"},
    {"i32[-1..0]{70000,-1}", "i32[-1..0]{70000,-1}"},
    {"f32[1..2]{0.1, 2}", "f32[1..2]{0.1,2}"},
    {"bool[0..1]{true}", "bool[0..1]{true,false}"},
    {"str[0..1]{\"x\"}", "str[0..1]{\"x\",\"\"}"},
    {"i16[0..1,0..1]{1,2,3}", "i16[0..1,0..1]{1,2,3,0}"},
    {"i16[]", "i16[]"},
    {"i16[0..-1]", "i16[0..-1]{}"},
    {"[1,0]", "var[0..1]{i16:1,i16:0}"},
    {"var[0..2]{\"x\", [true, null]}", "var[0..2]{str:\"x\",var[0..1]{bool:true,null},empty}"},
    // Floating arrays read every number as their type, with or without a point.
    {"f64[0..1]{-0, 18126885657262192640}", "f64[0..1]{-0,18126885657262192640}"},
    {"f32[0..1]{-0, 3000000000}", "f32[0..1]{-0,3000000000}"},
    // "=" stands only for elements of the same bits: -0 is written apart from 0.
    {"f64[0..1]{0, -0}", "f64[0..1]{0,-0}"},
    // Bytes outside well-formed UTF-8 are escaped; whole characters stay.
    {"\"\xC3\xA4 \xFF \xC3\"", "str:\"\xC3\xA4 \\xFF \\xC3\""},
};

TEST(ValueTextTest, ReadsEveryFormAndWritesItBackTyped) {
  for (const auto& c : kValues) {
    SCOPED_TRACE(c.given);
    const Variant v = ParseValue(c.given);
    EXPECT_EQ(ValueText(v), c.written);
    EXPECT_TRUE(ParseValue(c.written).Identical(v));
  }
}

TEST(ValueTextTest, TwoDimensionsAreInStorageOrderWithTheLastIndexFastest) {
  const Variant v = ParseValue("i16[0..1,5..6]{1,2,3,4}");
  EXPECT_EQ(v.Array().At({0, 6}).ToInteger(), 2);
  EXPECT_EQ(v.Array().At({1, 5}).ToInteger(), 3);
}

// A line runs up to 64 KiB, and a run of digits or letters is one token: an error quotes
// the beginning of a long one only (`cut`).
TEST(ValueTextTest, BadValuesSayWhatIsWrong) {
  const std::string digits(60000, '9'), zeros(60000, '0');
  const struct {
    std::string given;
    const char* written;
    bool cut = false;
  } bad[] = {
      {"i16:40000", "outside -32768..32767"},
      {"3000000000", "does not fit 32 bits"},
      {"i16[0..1]{1,2,3}", "holds 2 elements, 3 are given"},
      {"i16[0..1]{\"a\"}", "element 0: Type mismatch"},
      {"i16[0..1]{1 2}", "expected ',' or '}'"},
      {"i16[5..3]", "reversed"},
      {"\"abc", "no closing"},
      {"frob", "'frob' is not a value"},
      {"1 2", "after the value"},
      {"bool:yes", "true or false"},
      {"", "missing"},
      // Only a limit keeps the reader's stack and the shared copies in bounds.
      {"var[0..99999]=i16[0..99999]=1", "more than 1000000 elements in all"},
      {"[i16[0..999999], 1]", "more than 1000000 elements in all"},
      {digits, "is out of range", true},
      {digits + "x", "is not a number", true},
      {digits + ".", "must follow the point", true},
      {"i16:" + zeros + "40000", "is outside -32768..32767", true},
      {zeros + "3000000000", "does not fit 32 bits", true},
      {"i16[" + zeros + "3000000000..1]", "the array bound", true},
      {std::string(60000, 'w'), "is not a value", true},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.given.substr(0, 40));
    try {
      ParseValue(c.given);
      ADD_FAILURE() << "accepted";
    } catch (const ValueSyntaxError& e) {
      EXPECT_THAT(e.Message(), HasSubstr(c.written));
      EXPECT_LT(e.Message().size(), 200u);
      if (c.cut) {
        EXPECT_THAT(e.Message(), HasSubstr("..."));
      }
    }
  }
}

TEST(ValueTextTest, NestingIsLimitedTo64Levels) {
  const auto nested = [](int levels, bool closed) {
    return std::string(levels, '[') + "1" + (closed ? std::string(levels, ']') : "");
  };
  EXPECT_NO_THROW(ParseValue(nested(64, true)));
  for (const std::string& text : {nested(65, true), nested(20000, true), nested(200000, false)}) {
    try {
      ParseValue(text);
      ADD_FAILURE() << "accepted " << text.size() << " bytes";
    } catch (const ValueSyntaxError& e) {
      EXPECT_THAT(e.what(), HasSubstr("nested too deeply (more than 64 levels)"));
    }
  }
}

TEST(ValueTextTest, SharedCopiesAreWrittenOnce) {
  const Variant v = ParseValue("var[0..999]=i16[0..990]=1");
  EXPECT_EQ(ValueText(v), "var[0..999]=i16[0..990]=1");
}

TEST(ScriptTest, ReadsCommandsWithTheirArguments) {
  auto c = ParseCommand("init 0 0 \"\"   # the empty designation", Dialect::Scenario);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, CommandKind::Init);
  EXPECT_EQ(c->name, "");

  c = ParseCommand("unit error 10060 \"timed # out\"", Dialect::Scenario);
  EXPECT_EQ(c->number, 10060);
  EXPECT_EQ(c->text, "timed # out");

  c = ParseCommand("pv set _hm_settemp i16[0..19]=170 # comment", Dialect::Scenario);
  EXPECT_EQ(ValueText(c->value), "i16[0..19]=170");

  c = ParseCommand("wait 1.5s", Dialect::Scenario);
  EXPECT_EQ(c->duration, Millis(1500));
  EXPECT_EQ(ParseCommand("wait 5m", Dialect::Scenario)->duration, Millis(300000));
  EXPECT_EQ(ParseCommand("time 23:59:59", Dialect::Scenario)->duration, Millis(86399000));
  EXPECT_EQ(ParseCommand("height 100.5", Dialect::Scenario)->height, 100.5);
  EXPECT_FALSE(ParseCommand("terminate false", Dialect::Scenario)->flag);
  EXPECT_FALSE(ParseCommand("   # nothing", Dialect::Scenario));
}

TEST(ScriptTest, PanelCommandsBelongToTheInputOnly) {
  EXPECT_THROW(ParseCommand("write 170", Dialect::Scenario), CommandError);
  auto c = ParseCommand("write 170", Dialect::Interactive);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->hasValue);
  EXPECT_FALSE(ParseCommand("write", Dialect::Interactive)->hasValue);
  EXPECT_THROW(ParseCommand("write [1,2]", Dialect::Interactive), CommandError);
  EXPECT_EQ(ParseCommand("quit", Dialect::Interactive)->kind, CommandKind::Quit);
}

TEST(ScriptTest, EveryBadLineIsReportedWithItsNumberAndNothingIsKeptFromThem) {
  std::istringstream in(
      "init 1 0 M1\n"             // 1
      "wait 5\n"                  // 2: no unit
      "use 2\n"                   // 3: not made yet
      "new 2\n"                   // 4
      "new 2\n"                   // 5: taken
      "pv set _hm_sned 1\n"       // 6: unknown suffix
      "click Command9\n"          // 7
      "destroy\n"                 // 8: destroys 2
      "init 2 0 M1\n"             // 9: 2 is gone
      "use 1\n"                   // 10
      "terminate maybe\n"         // 11
      "init 40000 0 M1\n"         // 12: not 16 bits
      "unit error 5 no-quotes\n"  // 13
      "time 8:00:00\n");          // 14
  const Script s = ParseScript(in);
  std::vector<int> lines;
  for (const auto& e : s.errors) lines.push_back(e.line);
  EXPECT_THAT(lines, ::testing::ElementsAre(2, 3, 5, 6, 7, 9, 11, 12, 13, 14));
  EXPECT_THAT(s.errors[1].message, HasSubstr("no control named '2'"));
  EXPECT_THAT(s.errors[5].message, HasSubstr("'2' was destroyed"));
  EXPECT_THAT(s.errors[7].message, HasSubstr("out of range"));
  EXPECT_EQ(s.commands.size(), 4u);  // init, new, destroy, use
}

// The language's table in docs/scenarios.md lists the same forms as the parser's table:
// every backticked form in the first column of the table under "## The language".
TEST(ScriptTest, TheDocumentedLanguageIsTheParsersTable) {
  std::ifstream doc(TARVIK_SOURCE_DIR "/docs/scenarios.md");
  ASSERT_TRUE(doc) << "docs/scenarios.md";
  std::set<std::string> documented;
  bool inLanguage = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.starts_with("#")) inLanguage = line == "## The language";  // not its Values
    if (!inLanguage || !line.starts_with("| `")) continue;
    // The first cell ends at the first '|' that is not escaped as "\|".
    std::string cell;
    for (std::size_t i = 1; i < line.size() && line[i] != '|'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') ++i;
      cell += line[i];
    }
    for (std::size_t open = cell.find('`'); open != std::string::npos;) {
      const std::size_t close = cell.find('`', open + 1);
      ASSERT_NE(close, std::string::npos) << line;
      documented.insert(cell.substr(open + 1, close - open - 1));
      open = cell.find('`', close + 1);
    }
  }
  std::set<std::string> parsed;
  for (const CommandForm& f : CommandForms()) {
    if (!f.inputOnly) parsed.insert(std::string(f.usage));
    // Each form starts with the word the parser dispatches on.
    EXPECT_TRUE(f.usage.starts_with(f.word)) << f.usage;
  }
  EXPECT_EQ(documented, parsed);
}

TEST(ScriptTest, HelpListsTheInputsOwnCommandsOnTheInputOnly) {
  EXPECT_THAT(CommandHelp(Dialect::Interactive), HasSubstr("\nquit "));
  EXPECT_THAT(CommandHelp(Dialect::Scenario), ::testing::Not(HasSubstr("\nquit ")));
  EXPECT_THAT(CommandHelp(Dialect::Scenario), HasSubstr("\nunit [N] error-next NUMBER"));
}

}  // namespace
}  // namespace tarvik::panel
