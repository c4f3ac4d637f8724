#include "tarvik/process_variables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvik/module.h"
#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

TEST(ProcessVariableName, ComposesDesignationSuffixAndNumber) {
  struct Row {
    const char* designation;
    int16_t number;
    const char* suffix;
    const char* expected;
  };
  const Row rows[] = {
      {"M1", 2, "_hm_zustand", "Ch1.M1_T_hotmelt<.mM1_hm_zustand2>"},
      {"M1", 2, "_hm_settemp", "Ch1.M1_T_hotmelt<.mM1_hm_settemp2>"},
      {"", 0, "_hm_zustand", "Ch1._T_hotmelt<.m_hm_zustand0>"},
      {"M1", -3, "_hm_send", "Ch1.M1_T_hotmelt<.mM1_hm_send-3>"},
      {"Linie 4", 32767, "_hm_read", "Ch1.Linie 4_T_hotmelt<.mLinie 4_hm_read32767>"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ProcessVariableName(r.designation, r.number, r.suffix), r.expected)
        << r.designation << " " << r.number;
  }
}

TEST(MemoryProcessVariables, UnknownNameReadsEmptyAndWritesAreKeptPerName) {
  MemoryProcessVariables store;
  EXPECT_TRUE(store.ReadValue("never written").IsEmpty());

  store.WriteValue("a", Variant::Integer(3));
  store.WriteValue("b", Variant::String("x"));
  store.WriteValue("a", Variant::Integer(-1));
  EXPECT_TRUE(store.ReadValue("a").Identical(Variant::Integer(-1)));
  EXPECT_TRUE(store.ReadValue("b").Identical(Variant::String("x")));
  EXPECT_EQ(store.GetValues().size(), 2u);
}

// The names of a panel share long prefixes and differ in a few bytes anywhere: in the
// designation (twice), the suffix, the number. Each must find its own value.
TEST(MemoryProcessVariables, NamesThatDifferInAFewBytesKeepTheirOwnValues) {
  MemoryProcessVariables store;
  std::vector<std::string> names = {"", "a", "ab", "abcdefg", "abcdefgh", "abcdefgi", "bbcdefgh"};
  for (const char* designation : {"M1", "M2", "Linie 4", "Linie 5"})
    for (int16_t number : {0, 1, 2, 10, 11, 100, 999, 32767})
      for (const char* suffix : {"_hm_zustand", "_hm_send", "_hm_read", "_hm_settemp"})
        names.push_back(ProcessVariableName(designation, number, suffix));
  for (std::size_t i = 0; i < names.size(); ++i)
    store.WriteValue(names[i], Variant::Long(static_cast<int32_t>(i)));
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(store.ReadValue(names[i]).ToLong(), static_cast<int32_t>(i)) << names[i];
  EXPECT_EQ(store.GetValues().size(), names.size());
  EXPECT_TRUE(store.ReadValue(ProcessVariableName("M3", 1, "_hm_send")).IsEmpty());
}

// A caller may keep a name string and compose another name into the same object: the
// store goes by the content, not the object.
TEST(MemoryProcessVariables, ANameStringUsedAgainIsLookedUpByItsContent) {
  MemoryProcessVariables store;
  std::string name = ProcessVariableName("", 0, "_hm_send");
  EXPECT_TRUE(store.ReadValue(name).IsEmpty());
  store.WriteValue(ProcessVariableName("", 0, "_hm_send"), Variant::Integer(-1));  // another screen
  EXPECT_EQ(store.ReadValue(name).ToInteger(), -1);

  store.WriteValue(ProcessVariableName("M1", 2, "_hm_send"), Variant::Integer(7));
  name = ProcessVariableName("M1", 2, "_hm_send");  // same object, new name
  EXPECT_EQ(store.ReadValue(name).ToInteger(), 7);
  name = ProcessVariableName("M1", 3, "_hm_send");
  EXPECT_TRUE(store.ReadValue(name).IsEmpty());
  store.WriteValue(name, Variant::Integer(0));
  EXPECT_EQ(store.ReadValue(ProcessVariableName("M1", 3, "_hm_send")).ToInteger(), 0);
  EXPECT_EQ(store.ReadValue(ProcessVariableName("M1", 2, "_hm_send")).ToInteger(), 7);
}

TEST(MemoryProcessVariables, ACopyOrAMoveKeepsToItsOwnValues) {
  MemoryProcessVariables a;
  const std::string name = ProcessVariableName("M1", 1, "_hm_zustand");
  a.WriteValue(name, Variant::Integer(1));
  EXPECT_EQ(a.ReadValue(name).ToInteger(), 1);
  MemoryProcessVariables b = a;
  b.WriteValue(name, Variant::Integer(2));
  EXPECT_EQ(a.ReadValue(name).ToInteger(), 1);
  EXPECT_EQ(b.ReadValue(name).ToInteger(), 2);
  MemoryProcessVariables c = std::move(b);
  c.WriteValue(name, Variant::Integer(3));
  EXPECT_EQ(c.ReadValue(name).ToInteger(), 3);
  a = c;
  EXPECT_EQ(a.ReadValue(name).ToInteger(), 3);
}

// A kept name remembers where its variable is; what others write by text, a variable
// made after the name read "none", a copy or a move of the store, and a new name in the
// same object must all be seen, with no stale memory trusted.
TEST(MemoryProcessVariables, AKeptNameFollowsTheStoreItIsUsedWith) {
  MemoryProcessVariables a;
  const std::string text = ProcessVariableName("M1", 1, "_hm_send");
  VariableName name(text);
  EXPECT_TRUE(a.ReadVariable(name).IsEmpty());  // none, remembered
  a.WriteValue(text, Variant::Integer(-1));     // another screen makes it
  EXPECT_EQ(a.ReadVariable(name).ToInteger(), -1);
  a.WriteValue(text, Variant::Integer(5));
  EXPECT_EQ(a.ReadVariable(name).ToInteger(), 5);
  a.WriteVariable(name, Variant::Integer(6));
  EXPECT_EQ(a.ReadValue(text).ToInteger(), 6);

  // Another store, its copy and a store moved to never take what `a` left in the name.
  MemoryProcessVariables other;
  EXPECT_TRUE(other.ReadVariable(name).IsEmpty());
  MemoryProcessVariables copy = a;
  copy.WriteVariable(name, Variant::Integer(7));
  EXPECT_EQ(a.ReadVariable(name).ToInteger(), 6);
  EXPECT_EQ(copy.ReadVariable(name).ToInteger(), 7);
  MemoryProcessVariables moved = std::move(copy);
  EXPECT_EQ(moved.ReadVariable(name).ToInteger(), 7);
  moved.WriteVariable(name, Variant::Integer(8));
  EXPECT_EQ(moved.ReadValue(text).ToInteger(), 8);
  EXPECT_EQ(a.ReadVariable(name).ToInteger(), 6);

  // A new name in the same object looks up afresh; a copy of a name finds its variable.
  VariableName kept = name;
  name = VariableName(ProcessVariableName("M1", 2, "_hm_send"));
  EXPECT_TRUE(a.ReadVariable(name).IsEmpty());
  EXPECT_EQ(a.ReadVariable(kept).ToInteger(), 6);
  a.WriteVariable(name, Variant::Integer(9));
  EXPECT_EQ(a.ReadValue(ProcessVariableName("M1", 2, "_hm_send")).ToInteger(), 9);
  EXPECT_EQ(a.GetValues().size(), 2u);
}

TEST(ModuleStore, MadeOnceOnFirstUseAndShared) {
  Module module;
  int made = 0;
  module.SetStoreFactory([&] {
    ++made;
    return std::make_unique<MemoryProcessVariables>();
  });
  EXPECT_FALSE(module.StoreMade());
  EXPECT_EQ(made, 0);

  ProcessVariables& first = module.GetProcessVariables();
  first.WriteValue("x", Variant::Integer(1));
  ProcessVariables& second = module.GetProcessVariables();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(second.ReadValue("x").Identical(Variant::Integer(1)));
}

TEST(ModuleStore, AFailedCreationIsRetriedAtTheNextUse) {
  Module module;
  int calls = 0;
  module.SetStoreFactory([&]() -> std::unique_ptr<ProcessVariables> {
    if (++calls == 1) throw RuntimeError(err::kCantCreateObject);
    return std::make_unique<MemoryProcessVariables>();
  });
  EXPECT_THROW(module.GetProcessVariables(), RuntimeError);
  EXPECT_FALSE(module.StoreMade());
  module.GetProcessVariables();
  EXPECT_TRUE(module.StoreMade());
}

}  // namespace
}  // namespace tarvik
