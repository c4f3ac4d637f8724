/*
 * Checks how server objects come into being and how calls reach them. A ClassRegistry maps a class
 * name to a factory, and any failure to get an object from it surfaces as one error number. The
 * late-bound call helpers take a plain ServerObject pointer, look for the wanted interface at run
 * time, and report a missing object and a missing member as different errors. ErrorOf turns these
 * thrown errors into numbers that the tests can compare.
 */
#include "tarvik/device_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "tarvik/module.h"
#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

// Returns the number of the RuntimeError that f throws, or 0 when f returns normally. Other
// exception types pass through and fail the test, so a std::runtime_error from a factory must
// already have been converted by the registry.
int32_t ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

TEST(ClassRegistry, CreationFailsWith429UnlessARegisteredFactoryMakesAnObject) {
  ClassRegistry registry;
  registry.Register("Throws.Runtime", [](const CreationContext&) -> std::shared_ptr<ServerObject> {
    throw RuntimeError(err::kPathNotFound);
  });
  registry.Register("Throws.Std", [](const CreationContext&) -> std::shared_ptr<ServerObject> {
    throw std::runtime_error("boom");
  });
  // A factory that returns null without throwing counts as a failed creation too, so callers of
  // CreateObject need not test for null.
  registry.Register("Null", [](const CreationContext&) { return std::shared_ptr<ServerObject>(); });
  registry.Register("Good",
                    [](const CreationContext&) { return std::make_shared<DeviceCommand>(); });

  for (const char* name : {"Not.Registered", "Throws.Runtime", "Throws.Std", "Null"}) {
    EXPECT_EQ(ErrorOf([&] { registry.CreateObject(name); }), err::kCantCreateObject) << name;
  }
  try {
    registry.CreateObject("Throws.Runtime");
  } catch (const RuntimeError& e) {
    // The factory threw kPathNotFound, yet the text belongs to the registry's own error: the
    // original error is replaced, not passed on. The loop above has already shown that this name
    // throws, so the handler does run.
    EXPECT_EQ(e.Description(), "Can't create object");
  }
  // The factory runs on each call; two requests for one name give two distinct objects.
  EXPECT_NE(registry.CreateObject("Good"), registry.CreateObject("Good"));

  registry.Unregister("Good");
  EXPECT_FALSE(registry.IsRegistered("Good"));
  EXPECT_EQ(ErrorOf([&] { registry.CreateObject("Good"); }), err::kCantCreateObject);
}

TEST(LateBoundCalls, NoObjectIs91AndAnObjectWithoutTheMemberIs438) {
  std::shared_ptr<ServerObject> none;
  std::shared_ptr<ServerObject> command = std::make_shared<DeviceCommand>();
  for (const auto& [bound, expected] :
       {std::pair{none, err::kObjectNotSet}, std::pair{command, err::kNoSuchMember}}) {
    const std::shared_ptr<ServerObject>& object = bound;  // a lambda may not capture a binding
    EXPECT_EQ(ErrorOf([&] { CallStart(object); }), expected);
    EXPECT_EQ(ErrorOf([&] { CallValueWithTimeout(object, "HotmeltTest\\Version", 3); }), expected);
    EXPECT_EQ(ErrorOf([&] { CallPutValueWithTimeout(object, "HotmeltTest\\SetTemp", 3, {}); }),
              expected);
  }
}

// A server's object that is a command first and a data-access object second: the call
// finds the members through its other base.
class CommandAndAccess : public DeviceCommand, public DeviceDataAccess {
 public:
  void Start() override { ++starts; }
  Variant ValueWithTimeout(const std::string&, int16_t) override { return Variant::Integer(7); }
  void PutValueWithTimeout(const std::string&, int16_t, const Variant&) override {}
  int starts = 0;
};

TEST(LateBoundCalls, FindTheMembersThroughAnyBaseOfTheObject) {
  auto both = std::make_shared<CommandAndAccess>();
  // The aliasing constructor shares ownership with `both` but stores a pointer reached through the
  // named base, so the two handles enter the same object from different sides.
  const std::shared_ptr<ServerObject> asCommand(both, static_cast<DeviceCommand*>(both.get()));
  const std::shared_ptr<ServerObject> asAccess(both, static_cast<DeviceDataAccess*>(both.get()));
  for (const auto& object : {asCommand, asAccess}) {
    CallStart(object);
    EXPECT_TRUE(
        CallValueWithTimeout(object, "HotmeltTest\\Version", 3).Identical(Variant::Integer(7)));
  }
  // One Start through each handle, both counted on the same object.
  EXPECT_EQ(both->starts, 2);
}

TEST(ModuleClasses, AFreshModuleHasNoServerClass) {
  Module module;
  for (const char* cls : {kCommandClass, kDataAccessClass}) {
    EXPECT_FALSE(module.Classes().IsRegistered(cls)) << cls;
    EXPECT_EQ(ErrorOf([&] { module.Classes().CreateObject(cls); }), err::kCantCreateObject);
  }
}

TEST(ClassRegistry, TheFactoryLearnsWhoCreatesTheObject) {
  ClassRegistry registry;
  CreationContext seen;
  registry.Register("Good", [&](const CreationContext& who) {
    seen = who;
    return std::make_shared<DeviceCommand>();
  });
  // Three different values, so a context whose fields got swapped on the way to the factory would
  // show.
  registry.CreateObject("Good", CreationContext{2, 5, "M2"});
  EXPECT_EQ(seen.unit, 2);
  EXPECT_EQ(seen.machineIndex, 5);
  EXPECT_EQ(seen.designation, "M2");
}

}  // namespace
}  // namespace tarvik
