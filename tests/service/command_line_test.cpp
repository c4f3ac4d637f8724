// The command line says what the panel does: --help describes the panel that the other
// options configure, --version names the program, and a fault of the command line or
// the configuration ends it with status 2 and its message on standard error, with the
// journal's error priority where standard error is the journal.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "panel_process.h"

namespace tarvik::service::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test starts the program in a scratch folder of its own, waits for its exit and then reads
// the files that hold its output, so no text is judged while it is still being written. The help
// test works through rows of HelpCase: args is the command line, says holds fragments the
// description must contain, saysNot those it must lack. The fault test runs each bad command line
// twice, first with separate output and error files, then with the journal flag.
struct HelpCase {
  std::vector<std::string> args;
  std::vector<std::string> says;
  std::vector<std::string> saysNot;
};

TEST(CommandLine, HelpDescribesThePanelAsConfigured) {
  const std::vector<HelpCase> cases = {
      {{"--help"},
       {"1 control (unit 1) in real time against the built-in simulated unit",
        "in the panel's own memory", "takes commands on standard input"},
       {"modbus://"}},
      {{"--units", "1-4", "--device", "modbus://10.0.3.11:502/1", "--device",
        "2=modbus://10.0.3.12:502/1", "--no-stdin", "--help"},
       {"4 controls (units 1, 2, 3 and 1 more)", "unit 1 at modbus://10.0.3.11:502/1",
        "unit 2 at modbus://10.0.3.12:502/1", "and 1 more devices", "reads no commands"},
       {"built-in simulated", "type help"}},
      {{"--store", "mqtt://broker.example:1883/plant", "--help"},
       {"on the broker mqtt://broker.example:1883/plant"},
       {"own memory"}},
      {{"--config", "/nonexistent/line1.toml", "--help"},
       {"configuration /nonexistent/line1.toml, which it cannot use"},
       {"built-in simulated"}},
      {{"--help", "--virtual", "--script", "startup.scn"},
       {"runs the scenario startup.scn in virtual time", "trace to standard output"},
       {"takes commands"}},
  };
  for (const HelpCase& c : cases) {
    ScratchDir dir;
    PanelProcess panel(dir.Path(), c.args);
    ASSERT_EQ(panel.Wait(), 0) << c.args.front();
    const std::string out = panel.Out();
    // Cutting at the first newline keeps words further down in the help from satisfying says or
    // tripping saysNot. Without a newline, find gives npos and the whole text is taken.
    const std::string help = out.substr(0, out.find('\n'));  // the description
    for (const std::string& s : c.says) EXPECT_THAT(help, HasSubstr(s)) << c.args.front();
    for (const std::string& s : c.saysNot) EXPECT_THAT(help, Not(HasSubstr(s))) << c.args.front();
  }
}

TEST(CommandLine, VersionNamesTheProgram) {
  ScratchDir dir;
  PanelProcess panel(dir.Path(), {"--version"});
  EXPECT_EQ(panel.Wait(), 0);
  EXPECT_THAT(panel.Out(), StartsWith("tarvik-panel "));
}

TEST(CommandLine, StartFaultsGoToStandardErrorWithTheErrorPriorityInTheJournal) {
  const std::vector<std::vector<std::string>> faults = {
      {"--config", "/nonexistent/line1.toml"}, {"--no-such-option"}, {"--units", "3-1"}};
  for (const auto& args : faults) {
    ScratchDir dir;
    PanelProcess plain(dir.Path(), args);
    EXPECT_EQ(plain.Wait(), 2) << args.front();
    EXPECT_EQ(plain.Out(), "") << args.front();
    EXPECT_THAT(plain.Err(), Not(StartsWith("<"))) << args.front();
    // An empty text would also pass the check for a missing prefix, so this one proves that a
    // message was written.
    EXPECT_NE(plain.Err(), "") << args.front();

    ScratchDir journalDir;
    PanelProcess journal(journalDir.Path(), args, {}, /*journal=*/true);
    EXPECT_EQ(journal.Wait(), 2) << args.front();
    // With the journal flag both streams share the output file, so the message is read through
    // Out() and not Err().
    const std::string text = journal.Out();
    EXPECT_NE(text, "") << args.front();
    std::size_t start = 0;
    // Visits each line that ends in a newline: for "<3>a\n<3>b\n" start is 0, then 5, and at 10
    // the search ends the loop.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_EQ(text.substr(start, 3), "<3>") << text;
  }
}

}  // namespace
}  // namespace tarvik::service::testing
