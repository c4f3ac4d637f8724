// The metrics' text: the address they are served on, and the exposition format as a
// scraper parses it (every sample under a family declared before it, labels escaped,
// a histogram's buckets cumulative up to +Inf).
#include <gmock/gmock.h>

#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "metrics/exposition.h"
#include "metrics/metrics_address.h"
#include "metrics/snapshot.h"

namespace tarvik::panel {
namespace {

using ::testing::HasSubstr;

TEST(MetricsAddressTest, TakesAPortOrANumericAddressWithItsPort) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  // A port alone and "localhost" both give the loopback address, and the brackets of an IPv6
  // address are not part of the host. 1 and 65535 are the ends of the port range.
  for (const Case& c : {Case{"9464", "127.0.0.1", 9464}, Case{"0.0.0.0:80", "0.0.0.0", 80},
                        Case{"[::1]:9464", "::1", 9464}, Case{"localhost:65535", "127.0.0.1", 65535},
                        Case{"192.168.1.20:1", "192.168.1.20", 1}}) {
    SCOPED_TRACE(c.text);
    const MetricsAddress a = ParseMetricsAddress(c.text);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
  }
  // The brackets come back in the written form; without them the address's colons would run into
  // the one before the port.
  EXPECT_EQ(AuthorityText(ParseMetricsAddress("[::1]:9464")), "[::1]:9464");
}

TEST(MetricsAddressTest, RefusesWhatCannotBeBoundSayingWhy) {
  struct Case {
    const char* text;
    const char* says;
  };
  // 0 and 65536 lie just outside the port range. A host name is refused, and "::1:9464" needs
  // brackets because the port could be read as the last group of the address. The second field is
  // a part of the message expected.
  for (const Case& c :
       {Case{"", "port"}, Case{"0", "port"}, Case{"65536", "port"}, Case{"127.0.0.1:", "port"},
        Case{"127.0.0.1:94x", "port"}, Case{"[::1]", "port"}, Case{"1.2.3:9464", "not an IPv4"},
        Case{"plant.example:9464", "not an IPv4"}, Case{"[1.2.3.4]:9464", "not an IPv6"},
        Case{"::1:9464", "in brackets"}}) {
    SCOPED_TRACE(c.text);
    try {
      ParseMetricsAddress(c.text);
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
}

TEST(ExpositionTest, EscapesLabelValuesAndWritesNumbersAsTheFormatReadsThem) {
  // The first literal is raw and the second is not, so the value holds a quote, a backslash and a
  // real line break. The result holds a backslash and the letter n in place of the break.
  EXPECT_EQ(EscapeLabelValue(R"(M"1\2)"
                             "\nx"),
            R"(M\"1\\2\nx)");
  EXPECT_EQ(EscapeLabelValue("Schmelzkleber Ä"), "Schmelzkleber Ä");
  EXPECT_EQ(SampleValue(3), "3");
  EXPECT_EQ(SampleValue(0.0025), "0.0025");
  // The product overflows a double to infinity, which the format spells +Inf.
  EXPECT_EQ(SampleValue(1e300 * 1e300), "+Inf");
}

// The families a text declares and its samples, each checked against the format's
// grammar: a sample's family is declared before it, a histogram's samples end in
// _bucket, _sum or _count.
struct Parsed {
  // From family name to counter, gauge or histogram, as its TYPE line says.
  std::map<std::string, std::string> types;
  std::map<std::string, std::string> samples;  // name{labels} -> value
};
// Goes through the text line by line: HELP opens a family, TYPE must name the same one, and
// samples must belong to it. A mismatch fails the test but parsing goes on, so one run shows all
// the bad lines.
Parsed Parse(const std::string& text) {
  Parsed p;
  const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+)");
  const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram))");
  // Group 1 is the name, group 2 the whole label block with its braces and group 5 the value.
  // Inside quotes a backslash takes the next character with it, so an escaped quote does not end
  // the label value. regex_match wants the whole line, so nothing may follow the value.
  const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*",?)*\})? (\S+))");
  std::istringstream in(text);
  std::string declared;  // the family whose HELP came last
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      declared = m[1];
    } else if (std::regex_match(line, m, type)) {
      EXPECT_EQ(m[1], declared) << "TYPE without its HELP: " << line;
      p.types[m[1]] = m[2];
    } else if (std::regex_match(line, m, sample)) {
      std::string family = m[1];
      // The ending is cut off for histograms alone; a counter or gauge has to carry its family's
      // name in full. Before a TYPE line the lookup gives an empty type, so nothing is cut.
      if (p.types[declared] == "histogram")
        family = std::regex_replace(family, std::regex("_(bucket|sum|count)$"), "");
      EXPECT_EQ(family, declared) << "a sample outside its family: " << line;
      // A sample without labels leaves group 2 empty and is stored under its bare name, as
      // tarvik_store_connected is.
      p.samples[std::string(m[1]) + std::string(m[2])] = m[5];
    } else {
      ADD_FAILURE() << "not of the format: " << line;
    }
  }
  return p;
}

TEST(ExpositionTest, ASnapshotReadsBackAsItsFamiliesWithCumulativeBuckets) {
  PanelSnapshot s;
  // The reference holds as long as no further unit is added, since a growing vector may move its
  // elements.
  UnitSnapshot& u = s.units.emplace_back();
  u.designation = R"(Line "A"\1)";
  u.unit = 7;
  u.state = 3;
  u.counts.probes = 3;
  u.counts.probeErrors = 1;
  // The values fall into different buckets: 0.0004 at or below 0.001, 0.2 between 0.1 and 0.25,
  // and 3.0 between 2.5 and 5.
  for (double seconds : {0.0004, 0.2, 3.0}) u.counts.probeSeconds.Observe(seconds);
  u.counts.requestsServed = 2;
  u.counts.reports = {{5, 4}, {91.5, 1}};
  // Belongs to the panel and to no unit, so its sample is expected with empty designation and unit
  // labels.
  s.panelReports = {{429, 1}};
  s.storeConnected = true;

  const Parsed p = Parse(MetricsText(s));
  // Left without its closing brace so that a check can add le or number before it. The quotes and
  // the backslash of the designation appear here in escaped form.
  const std::string unit = R"({designation="Line \"A\"\\1",unit="7")";
  // A missing sample gives "(none)", so the comparison fails with a readable value instead of an
  // exception.
  const auto at = [&](const std::string& key) {
    const auto it = p.samples.find(key);
    return it == p.samples.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(p.types.at("tarvik_probe_duration_seconds"), "histogram");
  EXPECT_EQ(p.types.at("tarvik_requests_served_total"), "counter");
  EXPECT_EQ(at("tarvik_link_state" + unit + "}"), "3");
  EXPECT_EQ(at("tarvik_probes_total" + unit + "}"), "3");
  EXPECT_EQ(at("tarvik_probe_errors_total" + unit + "}"), "1");
  // Each bucket counts every probe at or below its bound.
  EXPECT_EQ(at("tarvik_probe_duration_seconds_bucket" + unit + R"(,le="0.001"})"), "1");
  EXPECT_EQ(at("tarvik_probe_duration_seconds_bucket" + unit + R"(,le="0.1"})"), "1");
  // 0.2 joins the 0.0004 already counted, and the count stays at 2 up to 2.5 because 3.0 is above
  // that bound.
  EXPECT_EQ(at("tarvik_probe_duration_seconds_bucket" + unit + R"(,le="0.25"})"), "2");
  EXPECT_EQ(at("tarvik_probe_duration_seconds_bucket" + unit + R"(,le="2.5"})"), "2");
  EXPECT_EQ(at("tarvik_probe_duration_seconds_bucket" + unit + R"(,le="5"})"), "3");
  EXPECT_EQ(at("tarvik_probe_duration_seconds_bucket" + unit + R"(,le="+Inf"})"), "3");
  EXPECT_EQ(at("tarvik_probe_duration_seconds_count" + unit + "}"), "3");
  // 0.0004 + 0.2 + 3.0 = 3.2004, compared with a tolerance because the sum is made in binary
  // floating point.
  EXPECT_NEAR(std::stod(at("tarvik_probe_duration_seconds_sum" + unit + "}")), 3.2004, 1e-9);
  EXPECT_EQ(at("tarvik_requests_served_total" + unit + "}"), "2");
  // Not set in the snapshot, yet written as a sample of 0 and not left out.
  EXPECT_EQ(at("tarvik_requests_failed_total" + unit + "}"), "0");
  // A whole report number is written without a decimal point, while 91.5 keeps its fraction.
  EXPECT_EQ(at("tarvik_reports_total" + unit + R"(,number="5"})"), "4");
  EXPECT_EQ(at("tarvik_reports_total" + unit + R"(,number="91.5"})"), "1");
  EXPECT_EQ(at(R"(tarvik_reports_total{designation="",unit="",number="429"})"), "1");
  EXPECT_EQ(at("tarvik_store_connected"), "1");
  EXPECT_EQ(at("tarvik_store_synchronised"), "0");
}

}  // namespace
}  // namespace tarvik::panel
