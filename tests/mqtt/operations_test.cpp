// What a plant's other tools read beside the variables: topics that wildcards and ACLs can
// select, the operator's view and the units' descriptions, and a panel that is gone
// looking gone. The broker and its command-line clients are real, and so is the panel:
// its program runs with the built-in simulated units, and the test ends it with SIGKILL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker_clients.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

using namespace testing;  // NOLINT: the broker helpers
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;

std::string Port() { return std::to_string(BrokerPort()); }

// The retained values that `filter` matches ("topic payload", sorted), when `expected`
// of them are expected: mosquitto_sub takes one more message, from `sentinel`, a retained
// topic of its own that the filter does not match. The broker sends the retained values of
// a subscription's filters in their order, so the sentinel comes last unless the filter
// matched more than expected (then it is cut off) or fewer (then it comes early).
std::vector<std::string> MatchedBy(const std::string& filter, std::size_t expected,
                                   const std::string& sentinel) {
  Publish(sentinel, "end");
  const std::string out = Shell("mosquitto_sub -h 127.0.0.1 -p " + Port() + " -v -t " +
                                Quote(filter) + " -t " + Quote(sentinel) + " --retained-only -C " +
                                std::to_string(expected + 1) + " -W 10 2>/dev/null");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty() || lines.back() != sentinel + " end") {
    ADD_FAILURE() << filter << " matched other than " << expected << " retained values:\n" << out;
    return lines;
  }
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(TopicLayout, AWildcardLevelSelectsEveryUnitsVariableAndNothingElse) {
  const std::string p = "filtered";
  MqttStore store(StoreSettings(p, {{"M1", 1}, {"M1", 2}, {"M2", 7}}));
  ASSERT_TRUE(store.WaitReady(std::chrono::seconds(10)));
  for (const MqttUnit& u : store.Settings().units)
    store.WriteValue(ProcessVariableName(u.designation, u.number, "_hm_zustand"), Variant::Integer(3));
  // What a screen and the panel's view put beside the states.
  Publish(p + "/M1/2/hm_settemp", "[160,170]");
  Publish(p + "/M1/2/hm_send", "0");
  ASSERT_TRUE(WaitFor([&] { return Retained(p + "/M2/7/hm_zustand") == "3"; }));

  EXPECT_THAT(MatchedBy(p + "/+/+/hm_zustand", 3, p + "/_end"),
              ElementsAre(p + "/M1/1/hm_zustand 3", p + "/M1/2/hm_zustand 3",
                          p + "/M2/7/hm_zustand 3"));
  EXPECT_THAT(MatchedBy(p + "/M1/2/#", 3, p + "/_end"),
              ElementsAre(p + "/M1/2/hm_send 0", p + "/M1/2/hm_settemp [160,170]",
                          p + "/M1/2/hm_zustand 3"));

  // The layout by name, for screens that address a variable by its name.
  MqttSettings byName = StoreSettings(p + "-named");
  byName.layout = TopicLayout::Name;
  MqttStore named(byName);
  ASSERT_TRUE(named.WaitReady(std::chrono::seconds(10)));
  named.WriteValue(Name("_hm_zustand"), Variant::Integer(2));
  EXPECT_TRUE(WaitFor(
      [&] { return Retained(p + "-named/" + EncodeTopicName(Name("_hm_zustand"))) == "2"; }));
}

// The panel's program with the built-in simulated units, on the fixture's broker.
class PanelProgram {
 public:
  PanelProgram(const std::string& prefix, const std::string& units) {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvik-ops-" + prefix + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::vector<std::string> args = {
        TARVIK_PANEL_PROGRAM, "--units", units, "--no-stdin", "--app-dir", (dir_ / "Ocx").string(),
        "--store", "mqtt://127.0.0.1:" + Port() + "/" + prefix};
    const std::string log = (dir_ / "panel.out").string();
    pid_ = fork();
    if (pid_ == 0) {
      std::FILE* out = std::freopen(log.c_str(), "w", stdout);
      if (out) dup2(fileno(out), 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PanelProgram() {
    Kill();
    std::filesystem::remove_all(dir_);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

json RetainedJson(const std::string& topic) {
  return json::parse(Retained(topic), nullptr, /*allow_exceptions=*/false);
}

// What the description's availability template says of a presence.
bool Available(const json& presence) {
  return presence.is_object() && presence.value("status", "") == "online" &&
         presence.value("serving", false);
}

TEST(PanelOnBroker, ShowsWhatTheOperatorSeesAndDiesVisibly) {
  const std::string p = "ops";
  PanelProgram panel(p, "1-2");

  // A dashboard finds the units by their descriptions, and everything else through them.
  json units[2];
  for (int u = 1; u <= 2; ++u) {
    const std::string topic =
        "homeassistant/device/tarvik_" + p + "_M1_" + std::to_string(u) + "/config";
    ASSERT_TRUE(WaitFor([&] { return RetainedJson(topic).is_object(); })) << topic;
    units[u - 1] = RetainedJson(topic);
    const json& c = units[u - 1]["components"];
    const std::string base = p + "/M1/" + std::to_string(u) + "/";
    EXPECT_EQ(c["hm_zustand"]["state_topic"], base + "hm_zustand");
    EXPECT_EQ(c["hm_send"]["command_topic"], base + "hm_send");
    EXPECT_EQ(c["hm_read"]["payload_press"], "-1");
    EXPECT_EQ(c["hm_settemp"]["command_topic"], base + "hm_settemp");
    EXPECT_EQ(c["hm_settemp_19"]["unit_of_measurement"], "°C");
    EXPECT_EQ(c["fehler_text"]["state_topic"], base + "fehler_text");
    EXPECT_FALSE(c["hm_zustand"].contains("command_topic"));  // the panel's alone
    EXPECT_EQ(units[u - 1]["availability"][0]["topic"], units[0]["availability"][0]["topic"]);
  }
  const auto topicOf = [&](int u, const char* component, const char* key) {
    return units[u - 1]["components"][component][key].get<std::string>();
  };
  const std::string presence = units[0]["availability"][0]["topic"];
  for (int u = 1; u <= 2; ++u) {
    EXPECT_TRUE(WaitFor([&] { return Retained(topicOf(u, "hm_zustand", "state_topic")) == "3"; }));
    EXPECT_EQ(Retained(topicOf(u, "lampe", "state_topic")), "#008000");
  }
  EXPECT_TRUE(Available(RetainedJson(presence)));

  // A read result is the plain array that a screen writes.
  std::string twenty = "[160";
  for (int i = 1; i < 20; ++i) twenty += ",160";
  Publish(topicOf(1, "hm_settemp", "command_topic"), twenty + "]");
  Publish(topicOf(1, "hm_read", "command_topic"), "-1");
  ASSERT_TRUE(WaitFor([&] { return Retained(topicOf(1, "hm_read", "command_topic")) == "0"; }));
  const json read = RetainedJson(topicOf(1, "hm_settemp", "state_topic"));
  ASSERT_TRUE(read.is_array()) << read;
  EXPECT_EQ(read.size(), 20u);
  EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](const json& e) { return e.is_number_integer(); }));

  // The reason of a fault is on the broker: a write of 19 elements, which the unit's
  // shape check refuses, and a flag that is no value, which the panel reports.
  const std::string reports = presence.substr(0, presence.size() - 6) + "reports";
  std::FILE* sub = popen(("mosquitto_sub -h 127.0.0.1 -p " + Port() + " -C 1 -W 30 -t " +
                          Quote(reports) + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(sub, nullptr);
  std::string nineteen = "[150";
  for (int i = 1; i < 19; ++i) nineteen += ",150";
  Publish(topicOf(2, "hm_settemp", "command_topic"), nineteen + "]");
  Publish(topicOf(2, "hm_send", "command_topic"), "-1");
  EXPECT_TRUE(WaitFor([&] {
    return Retained(topicOf(2, "fehler_text", "state_topic")).find("SetTempVW") != std::string::npos;
  })) << Retained(topicOf(2, "fehler_text", "state_topic"));
  Publish(topicOf(1, "hm_send", "command_topic"), "{oops");
  std::string line(4096, '\0');
  const bool got = std::fgets(line.data(), static_cast<int>(line.size()), sub) != nullptr;
  pclose(sub);
  ASSERT_TRUE(got) << "no report on " << reports;
  const json report = json::parse(line.c_str(), nullptr, false);
  EXPECT_EQ(report.value("number", 0), err::kBadPayload) << line;
  EXPECT_THAT(report.value("description", ""), HasSubstr("unusable"));
  EXPECT_THAT(report.value("source", ""), HasSubstr("mqtt://127.0.0.1"));
  const uint64_t count = report.value("count", uint64_t{0});
  EXPECT_TRUE(count != 0 && (count & (count - 1)) == 0) << count;  // first, then doubling

  // A crash: the state stays retained, yet every unit's availability says it is lost
  // within the keep-alive (the will of the panel's one connection).
  panel.Kill();
  for (int u = 1; u <= 2; ++u) {
    const std::string t = units[u - 1]["availability"][0]["topic"];
    EXPECT_TRUE(WaitFor([&] { return !Available(RetainedJson(t)); }, std::chrono::seconds(15)));
  }
  EXPECT_EQ(Retained(topicOf(1, "hm_zustand", "state_topic")), "3");
}

}  // namespace
}  // namespace tarvik::mqtt
