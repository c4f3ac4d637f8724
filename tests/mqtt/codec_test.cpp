// The store's address, topic names and payloads: what a person types at the command line
// and what the control's values become on the broker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "components/mqtt/json_bounds.h"
#include "components/mqtt/topic_names.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

using ::testing::HasSubstr;

TEST(StoreUrl, ReadsHostPortAndPrefix) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* prefix;
    bool tls;
  } cases[] = {
      {"mqtt://broker", "broker", 1883, "tarvik", false},
      {"mqtt://10.0.0.5:1884", "10.0.0.5", 1884, "tarvik", false},
      {"mqtt://broker/plant/line1", "broker", 1883, "plant/line1", false},
      {"mqtt://[::1]:2000/p", "::1", 2000, "p", false},
      {"mqtts://broker", "broker", 8883, "tarvik", true},
      {"mqtts://broker:9999/x", "broker", 9999, "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const MqttSettings s = ParseStoreUrl(c.url);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.prefix, c.prefix);
    EXPECT_EQ(s.tls, c.tls);
    EXPECT_EQ(ParseStoreUrl(StoreUrl(s)).host, s.host);
  }
}

TEST(StoreUrl, RefusesWhatItCannotUseAndSaysWhy) {
  struct Case {
    const char* url;
    const char* why;
  } cases[] = {
      {"tcp://broker", "does not begin"},
      {"mqtt://", "host is missing"},
      {"mqtt://broker:", "port is missing"},
      {"mqtt://broker:0", "port is not a number"},
      {"mqtt://broker:70000", "port is not a number"},
      {"mqtt://broker:x", "port is not a number"},
      {"mqtt://::1", "needs brackets"},
      {"mqtt://[::1", "not closed"},
      {"mqtt://a[b", "holds a [ or ]"},
      {"mqtt://broker/", "prefix after '/' is empty"},
      {"mqtt://broker/a/#", "'+' or '#'"},
      {"mqtt://broker/a//b", "empty level"},
      {"mqtt://broker/$SYS", "may not begin with '$'"},
      {"mqtt://user:secret@broker", "credentials do not belong"},
      {"mqtt://broker/p?layout=flat", "layout is"},
      {"mqtt://broker/p?layout=unit&layout=name", "repeated option \"layout\""},
      {"mqtt://broker/p?discovery=a/#", "discovery is a topic prefix"},
      {"mqtt://broker/p?discovery=", "discovery is a topic prefix"},
      {"mqtt://broker/p?colour=red", "unknown or repeated option \"colour\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      ParseStoreUrl(c.url);
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), err::kBadStoreUrl);
      EXPECT_THAT(e.Description(), HasSubstr(c.why));
    }
  }
}

TEST(StoreUrl, OptionsChooseTheLayoutAndTheDiscovery) {
  const MqttSettings plain = ParseStoreUrl("mqtt://broker/p");
  EXPECT_EQ(plain.layout, TopicLayout::Unit);
  EXPECT_EQ(plain.discoveryPrefix, "homeassistant");
  const MqttSettings named = ParseStoreUrl("mqtt://broker/p?layout=name&discovery=off");
  EXPECT_EQ(named.layout, TopicLayout::Name);
  EXPECT_EQ(named.discoveryPrefix, "");
  EXPECT_EQ(named.prefix, "p");
  const MqttSettings other = ParseStoreUrl("mqtts://broker?discovery=plant/ha&layout=unit");
  EXPECT_EQ(other.discoveryPrefix, "plant/ha");
  EXPECT_EQ(other.prefix, "tarvik");
}

// Each layout gives every variable a topic of its own that leads back to its name, also
// for a designation holding what a topic gives a meaning.
TEST(TopicLayout, EveryTopicBelongsToOneName) {
  MqttSettings unit;
  unit.prefix = "plant/tarvik";
  MqttSettings byName = unit;
  byName.layout = TopicLayout::Name;
  EXPECT_EQ(VariableTopic(unit, {"M1", 2}, "_hm_zustand"), "plant/tarvik/M1/2/hm_zustand");
  EXPECT_EQ(VariableTopic(byName, {"M1", 2}, "_hm_zustand"),
            "plant/tarvik/Ch1.M1_T_hotmelt<.mM1_hm_zustand2>");
  EXPECT_EQ(UnitTopic(byName, {"M1", 2}, "komm_text"), "plant/tarvik/M1/2/komm_text");
  EXPECT_EQ(VariableTopic(unit, {"a/b+#", -3}, "_hm_send"), "plant/tarvik/a%2Fb%2B%23/-3/hm_send");

  std::set<std::string> topics;
  const MqttUnit units[] = {{"M1", 2}, {"M1", 12}, {"M12", 2}, {"a/b", 1}, {"a", 1}, {"", 0},
                            {"M1", -2}};
  for (const MqttUnit& u : units) {
    for (const char* suffix : kUnitVariableSuffixes) {
      const std::string name = ProcessVariableName(u.designation, u.number, suffix);
      const std::string topic = VariableTopic(unit, u, suffix);
      EXPECT_TRUE(topics.insert(topic).second) << topic;
      EXPECT_EQ(NameOfUnitTopic(unit.prefix, topic), name);
      EXPECT_EQ(DecodeTopicName(VariableTopic(byName, u, suffix).substr(unit.prefix.size() + 1)),
                name);
    }
  }
  // No second spelling of a number, no other leaf, no other prefix.
  for (const char* other : {"plant/tarvik/M1/02/hm_send", "plant/tarvik/M1/+2/hm_send",
                            "plant/tarvik/M1/2/komm_text", "plant/tarvik/M1/2/hm_send/x",
                            "plant/other/M1/2/hm_send", "plant/tarvik/M1/x/hm_send"}) {
    EXPECT_EQ(NameOfUnitTopic(unit.prefix, other), std::nullopt) << other;
  }
}

TEST(TopicName, EncodesWhatMqttGivesAMeaningAndDecodesBack) {
  struct Case {
    std::string name, topic;
  } cases[] = {
      {"Ch1.M1_T_hotmelt<.mM1_hm_send2>", "Ch1.M1_T_hotmelt<.mM1_hm_send2>"},
      {"a/b+c#d%e", "a%2Fb%2Bc%23d%25e"},
      {"$SYS", "%24SYS"},
      {"a$b", "a$b"},
      {std::string("n\0l", 3), "n%00l"},
      {"%25", "%2525"},
      // What a topic may not hold: control characters (a tab, DEL, a C1 control in
      // UTF-8), bytes of another code page, a surrogate; a character that it may is kept.
      {"M\t1", "M%091"},
      {"M\x7f", "M%7F"},
      {"M\xc2\x85", "M%C2%85"},
      {"Schmelz\xfc", "Schmelz%FC"},
      {"\xed\xa0\x80", "%ED%A0%80"},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeTopicName(c.name), c.topic);
    EXPECT_EQ(DecodeTopicName(c.topic), c.name);
  }
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  const std::string topic = EncodeTopicName("$" + every);
  EXPECT_EQ(topic.find_first_of(std::string("+#/\0", 4)), std::string::npos);
  EXPECT_EQ(mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())), MOSQ_ERR_SUCCESS)
      << "the client library refuses the topic of a name with every byte in it";
  EXPECT_EQ(DecodeTopicName(topic), "$" + every);
  for (const char* bad : {"a%", "a%2", "a%zz"}) {
    EXPECT_THROW(DecodeTopicName(bad), RuntimeError) << bad;
  }
}

VariantArray I16(std::vector<int16_t> values, int32_t lower = 0) {
  std::vector<Variant> v;
  for (int16_t x : values) v.push_back(Variant::Integer(x));
  return VariantArray::FromValues(VarType::Integer, std::move(v), lower);
}

TEST(Payload, ShorthandReadsAsThePlatformsValues) {
  struct Case {
    const char* payload;
    Variant value;
  } cases[] = {
      {"-1", Variant::Integer(-1)},
      {"1", Variant::Integer(1)},
      {"32767", Variant::Integer(32767)},
      {"32768", Variant::Long(32768)},
      {"-2147483648", Variant::Long(INT32_MIN)},
      {"2147483648", Variant::Double(2147483648.0)},
      {"18446744073709551615", Variant::Double(18446744073709551615.0)},
      {"1.5", Variant::Double(1.5)},
      {"2.0", Variant::Double(2.0)},
      {"true", Variant::Boolean(true)},
      {"false", Variant::Boolean(false)},
      {"null", Variant::Null()},
      {"\"Text\"", Variant::String("Text")},
      {"", Variant()},
      {" [160, \"a\", [1]] ",
       VariantArray::FromValues(
           VarType::Variant, {Variant::Integer(160), Variant::String("a"),
                              VariantArray::FromValues(VarType::Variant, {Variant::Integer(1)})})},
      {"[]", VariantArray::FromValues(VarType::Variant, {})},
      {R"({"type":"i16[]","lbound":0,"values":[160,170]})", I16({160, 170})},
      {R"({"type":"i16[]","values":[5]})", I16({5})},
      {R"({"type":"i32","value":5})", Variant::Long(5)},
      {R"({"type":"f64","value":"NaN"})",
       Variant::Double(std::numeric_limits<double>::quiet_NaN())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const Variant v = DecodePayload(c.payload);
    if (c.value.ScalarType() == VarType::Double && !c.value.IsArray() &&
        std::isnan(c.value.ToDouble())) {
      EXPECT_TRUE(v.ScalarType() == VarType::Double && std::isnan(v.ToDouble()));
    } else {
      EXPECT_TRUE(v.Identical(c.value)) << EncodePayload(v);
    }
  }
}

TEST(Payload, EveryValueReadsBackIdentical) {
  VariantArray two(VarType::Long, {{1, 2}, {-1, 1}});
  for (int i = 1; i <= 2; ++i) {
    for (int j = -1; j <= 1; ++j) two.Set({i, j}, Variant::Long(i * 100 + j));
  }
  std::vector<Variant> settemp;
  for (int i = 0; i < 30; ++i) settemp.push_back(Variant::Integer(static_cast<int16_t>(160 + i)));
  const Variant values[] = {
      Variant(),
      Variant::Null(),
      Variant::Integer(0),
      Variant::Integer(-32768),
      Variant::Long(3),
      Variant::Long(-40000),
      Variant::Single(1.25f),
      Variant::Single(std::numeric_limits<float>::infinity()),
      Variant::Double(0.1),
      Variant::Double(-0.0),
      Variant::Double(1e300),
      Variant::Double(-std::numeric_limits<double>::infinity()),
      Variant::String(""),
      Variant::String("ä \"quoted\" \n"),
      Variant::Boolean(true),
      Variant::Boolean(false),
      VariantArray::FromValues(VarType::Integer, settemp),
      I16({1, 2, 3}, 1),
      I16({}, 5),
      two,
      VariantArray::Unallocated(VarType::Integer),
      VariantArray::FromValues(VarType::String, {Variant::String("a")}, -3),
      VariantArray::FromValues(VarType::Boolean, {Variant::Boolean(true), Variant::Boolean(false)}),
      VariantArray::FromValues(VarType::Single, {Variant::Single(0.5f)}),
      VariantArray::FromValues(VarType::Double, {Variant::Double(2.5)}),
      VariantArray::FromValues(VarType::Variant, {Variant(), Variant::Long(7), I16({1}, 3),
                                                  Variant::Null(), Variant::Single(2.f)}),
  };
  for (const Variant& v : values) {
    const std::string payload = EncodePayload(v);
    SCOPED_TRACE(payload);
    EXPECT_TRUE(DecodePayload(payload).Identical(v));
  }
}

// One shape per variable: the shorthand wherever it reads back as the same value, the
// typed form only for what it cannot carry (an element type, bounds, no elements).
TEST(Payload, IsTheShortestFormThatReadsBack) {
  const auto var = [](std::vector<Variant> v, int32_t lower = 0) {
    return VariantArray::FromValues(VarType::Variant, std::move(v), lower);
  };
  VariantArray square(VarType::Variant, {{0, 1}, {0, 0}});
  square.Set({0, 0}, Variant::Integer(1));
  square.Set({1, 0}, Variant::Integer(2));
  const struct {
    Variant value;
    const char* payload;
  } cases[] = {
      {Variant::Integer(0), "0"},
      {var({Variant::Integer(160), Variant::Integer(170)}), "[160,170]"},
      {var({}), "[]"},
      // Elements keep their own shortest form inside the plain array.
      {var({Variant::Long(7), Variant(), var({Variant::Integer(1)})}),
       R"([{"type":"i32","value":7},{"type":"empty"},[1]])"},
      {var({Variant::Integer(1)}, 1), R"({"lbound":1,"type":"var[]","values":[1]})"},
      {I16({160, 170}), R"({"lbound":0,"type":"i16[]","values":[160,170]})"},
      {square, R"({"bounds":[[0,1],[0,0]],"type":"var[]","values":[1,2]})"},
      {VariantArray::Unallocated(VarType::Variant), R"({"allocated":false,"type":"var[]"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodePayload(c.value), c.payload);
    EXPECT_TRUE(DecodePayload(c.payload).Identical(c.value)) << c.payload;
  }
}

TEST(Payload, InvalidPayloadsAreClearErrors) {
  struct Case {
    const char* payload;
    const char* why;
  } cases[] = {
      {"{oops", "not JSON"},
      {"on", "not JSON"},
      {"-1 -1", "not JSON"},
      {"{\"value\":1}", "needs a \"type\""},
      {R"({"type":"i64","value":1})", "unknown type"},
      {R"({"type":"var","value":1})", "unknown type"},
      {R"({"type":"i16","value":40000})", "not a value of type i16"},
      {R"({"type":"i16","value":1.5})", "not a value of type i16"},
      {R"({"type":"i16"})", "needs a \"value\""},
      {R"({"type":"bool","value":-1})", "not a value of type bool"},
      {R"({"type":"f32","value":1e300})", "not a value of type f32"},
      {R"({"type":"i16[]","values":[1,"x"]})", "not a value of type i16"},
      {R"({"type":"i16[]","values":3})", "needs a list \"values\""},
      {R"({"type":"i16[]","bounds":[[0,2]],"values":[1]})", "hold 3 elements"},
      {R"({"type":"i16[]","bounds":[[2,0]],"values":[]})", "bounds out of range"},
      {R"({"type":"i16[]","lbound":2147483647,"values":[1,2]})", "past the index range"},
      {R"({"type":"null[]","values":[]})", "unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    try {
      DecodePayload(c.payload);
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), err::kBadPayload);
      EXPECT_THAT(e.Description(), HasSubstr(c.why));
    }
  }
  EXPECT_THROW(DecodePayload(std::string(100, '[') + std::string(100, ']')), RuntimeError);
}

// A payload nested 30,000 deep once overflowed the stack while its refusal printed it; as a
// retained message it did so at every start. Such a text is refused before it is parsed,
// and what any refusal shows of the payload is one short printable line.
TEST(Payload, DeepOrLongPayloadsAreRefusedWithAShortPrintableExcerpt) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  // Escapes of control characters, quotes and a letter outside ASCII: 54,000 bytes.
  const std::string noise = repeat(R"(\u0007\n\\\"\u00e4)", 3000);
  struct Case {
    std::string payload;
    const char* why;
  } cases[] = {
      // 60 KB: an object, so its refusal once printed all of it.
      {"{\"a\":" + std::string(30000, '[') + std::string(30000, ']') + "}",
       "nested deeper than 67 levels"},
      {repeat("{\"a\":", 30000) + "1" + std::string(30000, '}'), "nested deeper than 67 levels"},
      {std::string(30000, '[') + std::string(30000, ']'), "nested deeper than 67 levels"},
      {std::string(30000, '['), "nested deeper than 67 levels"},  // never closed
      // Nested deep inside a value the decoder would never look at.
      {R"({"type":"i16","value":1,"x":)" + std::string(30000, '[') + std::string(30000, ']') + "}",
       "nested deeper than 67 levels"},
      {R"({"type":"str","value":)" + repeat("[", 60) + repeat("]", 60) + "}",
       "not a value of type str"},
      {R"({"type":"i16","value":")" + noise + "\"}", "not a value of type i16"},
      {"{\"value\":\"" + noise + "\"}", "needs a \"type\""},
      {R"({"type":")" + noise + "\"}", "unknown type"},
      {"\"\x01\x7f\xff" + noise, "not JSON"},  // raw control bytes and an open string
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 60));
    try {
      DecodePayload(c.payload);
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), err::kBadPayload);
      const std::string& text = e.Description();
      EXPECT_THAT(text, HasSubstr(c.why));
      EXPECT_LT(text.size(), 250u) << text;
      EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) {
        return ch >= 0x20 && ch < 0x7F;
      })) << text;
    }
  }
}

// The nesting limit keeps every value that the decoder reads: 32 variant arrays in the
// typed form (from index 1, which the shorthand cannot say) around an array with bounds,
// the deepest that it takes.
TEST(Payload, TheDeepestValueStillReadsBack) {
  VariantArray inner(VarType::Integer, {{0, 1}, {0, 0}});
  Variant v = inner;
  for (int level = 0; level < 32; ++level) v = VariantArray::FromValues(VarType::Variant, {v}, 1);
  const std::string payload = EncodePayload(v);
  const std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(JsonShapeFault(payload, unlimited, 67), "");
  EXPECT_EQ(JsonShapeFault(payload, unlimited, 66), "nested deeper than 66 levels");
  EXPECT_TRUE(DecodePayload(payload).Identical(v));
  EXPECT_TRUE(DecodePayload(std::string(33, '[') + std::string(33, ']')).IsArray());

  // One level more is refused, in either form.
  EXPECT_THROW(DecodePayload(EncodePayload(VariantArray::FromValues(VarType::Variant, {v}, 1))),
               RuntimeError);
  EXPECT_THROW(DecodePayload(std::string(34, '[') + std::string(34, ']')), RuntimeError);
}

TEST(JsonBounds, CountsTheNestingOutsideStringsAndTheLength) {
  struct Case {
    std::string text;
    std::size_t maxBytes, maxDepth;
    const char* fault;
  } cases[] = {
      {"1", 10, 0, ""},
      {"[1]", 10, 1, ""},
      {"[[1]]", 10, 1, "nested deeper than 1 levels"},
      {R"({"a":[{}]})", 20, 3, ""},
      {R"({"a":[{}]})", 20, 2, "nested deeper than 2 levels"},
      {"[1],[2],[3]", 20, 1, ""},  // depth, not count
      {"\"" + std::string(100, '[') + "\"", 200, 0, ""},
      {R"(["\"[[[", "\\", [1]])", 40, 2, ""},  // an escaped quote does not end the string
      {"]]][[", 10, 2, ""},                    // nonsense is the parser's part
      {"]]][[[", 10, 2, "nested deeper than 2 levels"},
      {"12345", 4, 9, "longer than 4 bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JsonShapeFault(c.text, c.maxBytes, c.maxDepth), c.fault) << c.text;
}

TEST(JsonBounds, QuotesAShortEscapedPrefix) {
  EXPECT_EQ(QuotedPrefix("on"), R"("on")");
  EXPECT_EQ(QuotedPrefix("a\"b\\c\n\r\t\x01\x7f\xc3\xa4"), R"("a\"b\\c\n\r\t\x01\x7F\xC3\xA4")");
  EXPECT_EQ(QuotedPrefix(std::string(41, 'x')), "\"" + std::string(40, 'x') + "\"...");
  EXPECT_EQ(QuotedPrefix(std::string(40, 'x')), "\"" + std::string(40, 'x') + "\"");
  EXPECT_EQ(QuotedPrefix("\n\n\n", 2), R"("\n\n"...)");
  EXPECT_EQ(QuotedPrefix(""), R"("")");
}

}  // namespace
}  // namespace tarvik::mqtt
