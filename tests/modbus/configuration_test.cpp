// The register map, the device address and the conversion between registers and
// variants: everything of the device server that needs no socket.
#include <gtest/gtest.h>
#include <modbus.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "components/modbus/modbus_errors.h"
#include "components/modbus/register_map_text.h"
#include "components/modbus/register_values.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/runtime_error.h"

namespace tarvik::modbus {
namespace {

// Most tests here run a table of cases through one loop, so a new rule is usually a new row.
// ErrorOf turns a throw into a value, which lets a loop check number, source and wording together.
// Refusals are matched on a part of the description, accepted input on the exact result. The two
// register items further down are shared by the reading and writing tests, so both directions are
// held to the same types.
RuntimeError ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RuntimeError& e) {
    // Only a RuntimeError becomes a value; an exception of another type passes through and fails
    // the calling test.
    return e;
  }
  // Number 0 stands for "nothing was thrown". A case that expects a refusal then fails on its
  // number, and a case that expects success can compare with 0.
  return RuntimeError(0, "no error", "");
}

TEST(RegisterMap, DefaultMapsTheUnitsTwoItems) {
  const RegisterMap map = DefaultRegisterMap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("HotmeltTest\\Version"),
            (RegisterItem{RegisterKind::Input, 0, 2, RegisterType::Uint16}));
  EXPECT_EQ(map.at("HotmeltTest\\SetTemp"),
            (RegisterItem{RegisterKind::Holding, 100, 30, RegisterType::Int16}));
}

// The second item ends exactly on the last register: 65413 + 123 - 1 = 65535. Its line begins with
// a tab and the first item's fields are several blanks apart, so the amount and kind of white
// space must not matter.
TEST(RegisterMap, TextFormReadsBackWithCommentsAndBlankLines) {
  const RegisterMap map = ParseRegisterMap(
      "# a unit with a wider map\n"
      "\n"
      "Unit\\Version  input   10  2  uint16   # firmware\n"
      "\tUnit\\SetTemp holding 65413 123 int16\n",
      "test");
  EXPECT_EQ(map.at("Unit\\Version"),
            (RegisterItem{RegisterKind::Input, 10, 2, RegisterType::Uint16}));
  EXPECT_EQ(map.at("Unit\\SetTemp"),
            (RegisterItem{RegisterKind::Holding, 65413, 123, RegisterType::Int16}));
  // Maps are compared, not texts, because comments and spacing are lost once the text is parsed.
  EXPECT_EQ(ParseRegisterMap(FormatRegisterMap(map), "again"), map);
}

TEST(RegisterMap, UnusableLinesAreRefusedWithTheirLineAndReason) {
  struct Case {
    const char* text;
    const char* expected;  // part of the description
  };
  const Case cases[] = {
      {"A holding 0 2", "line 1: expected NAME KIND ADDRESS COUNT TYPE, found 4"},
      {"# x\nA holding 0 2 int16 extra", "line 2: expected NAME"},
      {"A coil 0 2 int16", "kind \"coil\""},
      {"A holding -1 2 int16", "address \"-1\""},
      {"A holding 65536 1 int16", "address \"65536\""},
      {"A holding 0x10 1 int16", "address \"0x10\""},
      {"A holding 0 0 int16", "count \"0\" is not a number from 1 to 123"},
      {"A holding 0 124 int16", "count \"124\""},
      {"A input 0 126 int16", "count \"126\" is not a number from 1 to 125"},
      {"A holding 65500 40 int16", "run past register 65535"},
      {"A holding 0 2 float", "type \"float\""},
      {"A holding 0 2 int16\nA input 5 1 uint16", "line 2: item \"A\" is mapped twice"},
      {"# nothing\n", "maps no item"},
  };
  for (const Case& c : cases) {
    const RuntimeError e = ErrorOf([&] { ParseRegisterMap(c.text, "map.txt"); });
    EXPECT_EQ(e.Number(), err::kBadRegisterMap) << c.text;
    EXPECT_NE(e.Description().find(c.expected), std::string::npos)
        << c.text << " gave: " << e.Description();
    // Position 0 means that the description begins with the name passed in, so a reader of the
    // message learns first which map is at fault.
    EXPECT_EQ(e.Description().find("map.txt"), 0u) << e.Description();
  }
}

TEST(RegisterMap, LoadsAFileAndReportsAMissingOne) {
  // The process id keeps test runs in parallel from writing and removing each other's file.
  const std::string path =
      ::testing::TempDir() + "register_map_test_" + std::to_string(getpid()) + ".txt";
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before it is loaded.
  std::ofstream(path) << "HotmeltTest\\SetTemp holding 200 30 int16\n";
  EXPECT_EQ(LoadRegisterMap(path).at("HotmeltTest\\SetTemp").address, 200);
  std::remove(path.c_str());
  EXPECT_EQ(ErrorOf([&] { LoadRegisterMap(path); }).Number(), tarvik::err::kFileNotFound);
}

TEST(DeviceUrl, ParsesHostPortAndUnit) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    int unit;
  };
  // Without a port the address gets 502, without a unit id 1. Brackets around an IPv6 host belong
  // to the address syntax only and are not part of the parsed host.
  const Case cases[] = {
      {"modbus://127.0.0.1:1502", "127.0.0.1", 1502, 1},
      {"modbus://127.0.0.1:1502/7", "127.0.0.1", 1502, 7},
      {"modbus://glue-unit-3", "glue-unit-3", 502, 1},
      {"modbus://glue-unit-3/255", "glue-unit-3", 502, 255},
      {"modbus://[::1]:1502/2", "::1", 1502, 2},
      {"modbus://[fe80::1]", "fe80::1", 502, 1},
  };
  for (const Case& c : cases) {
    const ModbusConfig config = ParseDeviceUrl(c.url);
    EXPECT_EQ(config.host, c.host) << c.url;
    EXPECT_EQ(config.port, c.port) << c.url;
    EXPECT_EQ(config.unitId, c.unit) << c.url;
    EXPECT_EQ(config.registers, DefaultRegisterMap());
    // For an IPv6 host this holds only if DeviceUrl puts the brackets back; a bare ::1 would be
    // refused on the second parse.
    EXPECT_EQ(ParseDeviceUrl(DeviceUrl(config)).host, config.host) << DeviceUrl(config);
  }
  // The written form spells out the defaults, so port 502 and unit 1 appear though the input gave
  // neither.
  EXPECT_EQ(DeviceUrl(ParseDeviceUrl("modbus://[::1]")), "modbus://[::1]:502/1");
}

TEST(DeviceUrl, RefusesAnythingElseSayingWhy) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // The accepted unit ids have a gap: 247 and 255 are good, 248 is not. A separator with nothing
  // after it is an error, not a request for the default: "h:" lacks its port and "h:502/" its unit
  // id. An unbracketed ::1 is refused because its colons cannot be told from the one before a
  // port.
  const Case cases[] = {
      {"tcp://127.0.0.1:502", "does not begin with modbus://"},
      {"127.0.0.1:502", "does not begin with modbus://"},
      {"modbus://", "host is missing"},
      {"modbus://:502", "host is missing"},
      {"modbus://h:", "port is missing"},
      {"modbus://h:0", "port is not a number"},
      {"modbus://h:65536", "port is not a number"},
      {"modbus://h:50x", "port is not a number"},
      {"modbus://h:502/", "unit id"},
      {"modbus://h:502/0", "unit id"},
      {"modbus://h:502/248", "unit id"},
      {"modbus://h:502/1/2", "unit id"},
      {"modbus://::1", "needs brackets"},
      {"modbus://[::1", "not closed"},
      {"modbus://[::1]x", "only :PORT"},
  };
  for (const Case& c : cases) {
    const RuntimeError e = ErrorOf([&] { ParseDeviceUrl(c.url); });
    EXPECT_EQ(e.Number(), err::kBadDeviceUrl) << c.url;
    EXPECT_NE(e.Description().find(c.expected), std::string::npos)
        << c.url << " gave: " << e.Description();
  }
}

// A config filled in by hand never passes ParseDeviceUrl, so MakeModbusDataAccess has to check the
// range itself. The values 256 and -1 matter because cut to eight bits they would become 0 and
// 255, the latter a valid id; the check must see the whole int.
TEST(DeviceConfig, AUnitIdOutOfRangeIsRefusedWhenTheObjectIsMade) {
  for (const int unit : {0, 248, 256, -1}) {
    ModbusConfig config;
    config.unitId = unit;
    const RuntimeError e = ErrorOf([&] { MakeModbusDataAccess(config); });
    EXPECT_EQ(e.Number(), err::kBadDeviceUrl) << unit;
    EXPECT_NE(e.Description().find(std::to_string(unit)), std::string::npos) << unit;
  }
  for (const int unit : {1, 247, 255}) {
    ModbusConfig config;
    config.unitId = unit;
    // The object is made and dropped without Start, so only the check at creation is exercised.
    EXPECT_EQ(ErrorOf([&] { MakeModbusDataAccess(config); }).Number(), 0) << unit;
  }
}

TEST(Failures, LibmodbusCodesBecomeTheServersErrors) {
  struct Case {
    int errnum;
    int32_t number;
    const char* description;
    // Tells whether the link must be given up after this failure. An exception reply from the
    // device leaves it standing; a malformed reply or a socket error does not.
    bool dropsLink;
  };
  // libmodbus reports an exception reply as MODBUS_ENOBASE plus the exception code, and the
  // server's number keeps that code: illegal data address is kException + 2. The two ends are
  // tried as well: code 0, and one past EMBBADSLAVE, both of which count as bad replies.
  const Case cases[] = {
      {MODBUS_ENOBASE, err::kBadReply, "Invalid exception code", true},  // exception code 0
      {EMBXILADD, err::kException + 2, "Illegal data address", false},
      {EMBXGTAR, err::kException + 11, nullptr, false},
      {EMBBADDATA, err::kBadReply, nullptr, true},
      {EMBBADSLAVE, err::kBadReply, nullptr, true},
      {EMBBADSLAVE + 1, err::kBadReply, "Invalid exception code", true},
      {ECONNRESET, err::kReset, nullptr, true},
  };
  for (const Case& c : cases) {
    const Failure f = ClassifyErrno(c.errnum, "src");
    EXPECT_EQ(f.error.Number(), c.number) << c.errnum;
    EXPECT_EQ(f.dropsLink, c.dropsLink) << c.errnum;
    // A code without a text of its own must not reach the user as the C library's "Unknown error"
    // filler.
    EXPECT_EQ(f.error.Description().find("Unknown error"), std::string::npos)
        << f.error.Description();
    // A null description leaves the wording open; the number and the link's fate are still
    // checked.
    if (c.description != nullptr) {
      EXPECT_EQ(f.error.Description(), c.description);
    }
  }
}

// These live at namespace scope because the case tables below hold references to them.
const RegisterItem kInt16Item{RegisterKind::Holding, 100, 3, RegisterType::Int16};
const RegisterItem kUint16Item{RegisterKind::Holding, 100, 3, RegisterType::Uint16};

TEST(RegisterValues, ReadingGivesAZeroBasedArrayOfTheMappedType) {
  const std::vector<uint16_t> registers{1, 0xFFFF, 0x8000};
  const Variant signedValue = RegistersToVariant(kInt16Item, registers);
  EXPECT_EQ(signedValue.GetVarType(), kArrayFlag + static_cast<int>(VarType::Integer));
  EXPECT_EQ(signedValue.Array().Lbound(), 0);
  EXPECT_EQ(signedValue.Array().Ubound(), 2);
  EXPECT_EQ(signedValue.Array().At({1}).ToLong(), -1);
  EXPECT_EQ(signedValue.Array().At({2}).ToLong(), -32768);

  // The same registers in the unsigned type need Long elements: 0xFFFF is 65535 here, beyond a
  // 16-bit Integer, while the signed item reads it as -1.
  const Variant unsignedValue = RegistersToVariant(kUint16Item, registers);
  EXPECT_EQ(unsignedValue.GetVarType(), kArrayFlag + static_cast<int>(VarType::Long));
  EXPECT_EQ(unsignedValue.Array().At({1}).ToLong(), 65535);
  EXPECT_EQ(unsignedValue.Array().At({2}).ToLong(), 32768);
}

Variant ArrayOf(VarType type, std::vector<Variant> values, int32_t lower = 0) {
  return VariantArray::FromValues(type, std::move(values), lower);
}

TEST(RegisterValues, WritingTakesTheFirstElementsOfAnyArrayThatConverts) {
  struct Case {
    const char* name;
    const RegisterItem& item;
    Variant value;
    std::vector<uint16_t> expected;
  };
  // Elements are taken from the array's own lower bound, so the 1-based array of four gives 1, 2,
  // 3 and its last is ignored. Each element is converted by itself: the text "150" gives 150,
  // 150.5 gives 150, and True is -1, which is 0xFFFF in a register.
  const Case cases[] = {
      {"16-bit integers",
       kInt16Item,
       ArrayOf(VarType::Integer, {Variant::Integer(-1), Variant::Integer(0), Variant::Integer(7)}),
       {0xFFFF, 0, 7}},
      {"longer array, 1-based",
       kInt16Item,
       ArrayOf(VarType::Long,
               {Variant::Long(1), Variant::Long(2), Variant::Long(3), Variant::Long(4)}, 1),
       {1, 2, 3}},
      {"variants of every convertible kind",
       kInt16Item,
       ArrayOf(VarType::Variant,
               {Variant::String("150"), Variant::Double(150.5), Variant::Boolean(true)}),
       {150, 150, 0xFFFF}},
      {"empty counts as 0",
       kInt16Item,
       ArrayOf(VarType::Variant, {Variant(), Variant::Integer(1), Variant::Integer(2)}),
       {0, 1, 2}},
      {"uint16 full range",
       kUint16Item,
       ArrayOf(VarType::Long, {Variant::Long(0), Variant::Long(65535), Variant::Long(32768)}),
       {0, 65535, 32768}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantToRegisters(c.item, c.value, "src"), c.expected) << c.name;
  }
}

TEST(RegisterValues, AnythingElseIsRefusedSayingWhy) {
  // It holds 3 x 2 = 6 elements, more than the 3 needed, so it can only be refused for its shape.
  VariantArray twoDimensions(VarType::Integer, {Bounds{0, 2}, Bounds{0, 1}});
  struct Case {
    const char* name;
    const RegisterItem& item;
    Variant value;
    const char* expected;
  };
  // A lone "160" is refused although a numeric text is accepted as an element, since the value as
  // a whole must be an array. The element in a message is named by the array's own index: with
  // lower bound 5, the first one is "element 5". The limits follow the register type: 40000
  // exceeds int16's 32767, and 65536 is one past uint16.
  const Case cases[] = {
      {"empty", kInt16Item, Variant(), "an array of 3 int16 values is needed, not Empty"},
      {"a number", kInt16Item, Variant::Integer(5), "not 5"},
      {"a text", kInt16Item, Variant::String("160"), "not \"160\""},
      {"null", kInt16Item, Variant::Null(), "not Null"},
      {"unallocated", kInt16Item, VariantArray::Unallocated(VarType::Integer), "not allocated"},
      {"two dimensions", kInt16Item, twoDimensions, "has 2 dimensions"},
      {"too short", kInt16Item,
       ArrayOf(VarType::Integer, {Variant::Integer(1), Variant::Integer(2)}),
       "has 2 elements, at least 3"},
      {"a text that is no number", kInt16Item,
       ArrayOf(VarType::Variant,
               {Variant::Integer(1), Variant::String("hot"), Variant::Integer(3)}),
       "element 1 (\"hot\") is no int16 value: Type mismatch"},
      {"out of int16", kInt16Item,
       ArrayOf(VarType::Long, {Variant::Long(1), Variant::Long(2), Variant::Long(40000)}),
       "element 2 (40000) is no int16 value: Overflow"},
      {"a null element", kInt16Item,
       ArrayOf(VarType::Variant, {Variant::Null(), Variant::Integer(2), Variant::Integer(3)}),
       "element 0 (Null) is no int16 value: Invalid use of Null"},
      {"negative for uint16", kUint16Item,
       ArrayOf(VarType::Integer, {Variant::Integer(1), Variant::Integer(-1), Variant::Integer(3)}),
       "element 1 (-1) is no uint16 value: Overflow"},
      {"past uint16", kUint16Item,
       ArrayOf(VarType::Long, {Variant::Long(65536), Variant::Long(2), Variant::Long(3)}, 5),
       "element 5 (65536) is no uint16 value"},
  };
  for (const Case& c : cases) {
    const RuntimeError e = ErrorOf([&] { VariantToRegisters(c.item, c.value, "src"); });
    EXPECT_EQ(e.Number(), err::kBadValue) << c.name;
    // The source passed in comes back unchanged in the error, so the caller decides which name the
    // failure is reported under.
    EXPECT_EQ(e.Source(), "src") << c.name;
    EXPECT_NE(e.Description().find(c.expected), std::string::npos)
        << c.name << " gave: " << e.Description();
  }
}

}  // namespace
}  // namespace tarvik::modbus
