#include "tarvik/device_server.h"

#include <utility>

#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

// The late binding's look-up of a member: an empty reference cannot be called at all,
// and only a data-access object has the members Start and ValueWithTimeout.
DeviceDataAccess& DataAccessOf(const std::shared_ptr<ServerObject>& object) {
  if (!object) throw RuntimeError(err::kObjectNotSet);
  if (DeviceDataAccess* access = object->DataAccess()) return *access;
  // An object that reaches the data-access interface only through another of its bases.
  auto* access = dynamic_cast<DeviceDataAccess*>(object.get());
  if (access == nullptr) throw RuntimeError(err::kNoSuchMember);
  return *access;
}

}  // namespace

void CallStart(const std::shared_ptr<ServerObject>& object) { DataAccessOf(object).Start(); }

Variant CallValueWithTimeout(const std::shared_ptr<ServerObject>& object, const std::string& item,
                             int16_t timeout) {
  return DataAccessOf(object).ValueWithTimeout(item, timeout);
}

void CallPutValueWithTimeout(const std::shared_ptr<ServerObject>& object, const std::string& item,
                             int16_t timeout, const Variant& value) {
  DataAccessOf(object).PutValueWithTimeout(item, timeout, value);
}

void ClassRegistry::Register(const std::string& className, Factory factory) {
  classes_[className] = std::move(factory);
}

void ClassRegistry::Unregister(const std::string& className) { classes_.erase(className); }

bool ClassRegistry::IsRegistered(const std::string& className) const {
  return classes_.count(className) != 0;
}

std::shared_ptr<ServerObject> ClassRegistry::CreateObject(const std::string& className,
                                                          const CreationContext& who) const {
  auto it = classes_.find(className);
  if (it == classes_.end() || !it->second) throw RuntimeError(err::kCantCreateObject);
  // Whatever goes wrong inside a server while it makes its object, the caller sees what
  // the platform shows for any failed creation: the object cannot be created.
  std::shared_ptr<ServerObject> object;
  try {
    object = it->second(who);
  } catch (...) {
    throw RuntimeError(err::kCantCreateObject);
  }
  if (!object) throw RuntimeError(err::kCantCreateObject);
  return object;
}

}  // namespace tarvik
